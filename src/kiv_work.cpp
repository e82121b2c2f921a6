// The limit checks and the stop reports of long operations. The memory
// message is formatted into the record itself: when memory has run out,
// making the message must not need more.
#include "kiv_work.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kiv {

bool Work::checkLimits()
{
    budget_ = stride;
    if (interp_ == nullptr || !Tcl_LimitReady(interp_) || Tcl_LimitCheck(interp_) == TCL_OK) {
        return true;
    }
    reason_ = Reason::Limit;
    return false;
}

bool Work::outOfMemory(const char *format, ...)
{
    static const char lead[] = "not enough memory to ";
    std::snprintf(message_, sizeof message_, "%s", lead);
    va_list args;
    va_start(args, format);
    std::vsnprintf(message_ + sizeof lead - 1, sizeof message_ - (sizeof lead - 1), format, args);
    va_end(args);
    reason_ = Reason::Memory;
    return false;
}

int Work::report(Tcl_Interp *interp) const
{
    if (reason_ == Reason::Memory) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(message_, -1));
        Tcl_SetErrorCode(interp, "TCL", "MEMORY", nullptr);
    }
    return TCL_ERROR;
}

void Work::die(const char *operation) const
{
    Tcl_Panic("%s: %s", operation, message_);
    // Tcl_Panic does not return; the declaration does not say so.
    std::abort();
}

} // namespace kiv
