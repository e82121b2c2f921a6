// The account that a long operation keeps with the interpreter it runs in:
// its loops count their work here, so that the interpreter's resource limits
// (`interp limit`) can stop them, and it holds the reason why an operation
// stopped early (a limit, or a block that could not be allocated).
#ifndef KIV_WORK_H
#define KIV_WORK_H

#include <tcl.h>

namespace kiv {

class Work {
public:
    // Without an interpreter no limit applies; only memory can stop it.
    explicit Work(Tcl_Interp *interp) : interp_(interp) {}
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;

    // Counts `units` of work (a unit is about one tuple or edge visited or
    // built); false once the interpreter's limits are exceeded, with Tcl's
    // own error then standing in its result. The limits are looked at once
    // per `stride` units, so a call costs a subtraction as a rule.
    bool step(long units = 1) { return (budget_ -= units) > 0 || checkLimits(); }

    // Notes that memory ran out; the message reads "not enough memory to "
    // followed by the formatted text. Returns false, for the caller to
    // return in turn.
    bool outOfMemory(const char *format, ...);

    bool stopped() const { return reason_ != Reason::None; }
    const char *message() const { return message_; }

    // Puts the reason into interp, which must be the one the work was
    // counted for: a limit's error is there already; running out of memory
    // sets the message and the error code {TCL MEMORY}, as Tcl's own
    // refusals of too large values do. Returns TCL_ERROR.
    int report(Tcl_Interp *interp) const;

    // For the exported operations, which cannot report: a stop (there only
    // memory can stop them) is fatal, as the Tcl allocator's own failures
    // are. Returns result otherwise.
    template <class T>
    T *orPanic(T *result, const char *operation) const
    {
        if (stopped()) {
            die(operation);
        }
        return result;
    }

    static constexpr long stride = 4096;

private:
    enum class Reason { None, Limit, Memory };

    bool checkLimits();
    [[noreturn]] void die(const char *operation) const;

    Tcl_Interp *interp_;
    long budget_ = stride;
    Reason reason_ = Reason::None;
    char message_[160] = "";
};

} // namespace kiv

#endif
