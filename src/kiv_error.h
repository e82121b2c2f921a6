/*
 * Error notes: the record in which an operation notes which command and
 * option were running, which error it met and the offending text, and the
 * reporter that turns a note into the interpreter's result and error code.
 */
#ifndef KIV_ERROR_H
#define KIV_ERROR_H

#include <tcl.h>

/*
 * KIV_ASSERT(cond): checks an internal invariant, in every build (NDEBUG does
 * not turn it off). A false condition stops the process through Tcl_Panic
 * with "<file>: <function>: assertion failed: <cond>". Only for faults that
 * no script input can cause: bad input must get an error note instead.
 */
#define KIV_ASSERT(cond) \
    ((cond) ? (void)0 : Tcl_Panic("%s: %s: assertion failed: %s", __FILE__, __func__, #cond))

#ifdef __cplusplus
extern "C" {
#endif

/* The values are the rows of the word tables in kiv_error.cpp. */
typedef enum Kiv_ErrorCmd {
    KIV_CMD_UNKNOWN,
    KIV_CMD_TUPLE,
    KIV_CMD_RELATION,
    KIV_CMD_RELVAR,
    KIV_CMD_SETFROMANY,
    KIV_CMD_UPDATEFROMOBJ
} Kiv_ErrorCmd;

typedef enum Kiv_ErrorOpt {
    KIV_OPT_NONE, KIV_OPT_ARRAY, KIV_OPT_ASSIGN, KIV_OPT_ASSOCIATION, KIV_OPT_BODY, KIV_OPT_CARDINALITY,
    KIV_OPT_COMPOSE, KIV_OPT_CONSTRAINT, KIV_OPT_CORRELATION, KIV_OPT_CREATE, KIV_OPT_DEGREE, KIV_OPT_DELETE,
    KIV_OPT_DELETEONE, KIV_OPT_DESTROY, KIV_OPT_DICT, KIV_OPT_DIVIDE, KIV_OPT_DUNION, KIV_OPT_ELIMINATE,
    KIV_OPT_EMPTYOF, KIV_OPT_EQUAL, KIV_OPT_EVAL, KIV_OPT_EXTEND, KIV_OPT_EXTRACT, KIV_OPT_FOREACH,
    KIV_OPT_FROMDICT, KIV_OPT_FROMLIST, KIV_OPT_GET, KIV_OPT_GROUP, KIV_OPT_HEADING, KIV_OPT_IDENTIFIERS,
    KIV_OPT_INSERT, KIV_OPT_INTERSECT, KIV_OPT_IS, KIV_OPT_ISEMPTY, KIV_OPT_ISNOTEMPTY, KIV_OPT_ISSAMETYPE,
    KIV_OPT_JOIN, KIV_OPT_LIST, KIV_OPT_MINUS, KIV_OPT_NAMES, KIV_OPT_PARTITION, KIV_OPT_PROCEDURAL,
    KIV_OPT_PROJECT, KIV_OPT_RANK, KIV_OPT_RELATION, KIV_OPT_RENAME, KIV_OPT_RESTRICT, KIV_OPT_RESTRICTONE,
    KIV_OPT_RESTRICTWITH, KIV_OPT_SEMIJOIN, KIV_OPT_SEMIMINUS, KIV_OPT_SET, KIV_OPT_SUMMARIZE,
    KIV_OPT_SUMMARIZEBY, KIV_OPT_TABLE, KIV_OPT_TAG, KIV_OPT_TCLOSE, KIV_OPT_TIMES, KIV_OPT_TRACE,
    KIV_OPT_TUPLE, KIV_OPT_UINSERT, KIV_OPT_UNGROUP, KIV_OPT_UNION, KIV_OPT_UNSET, KIV_OPT_UNWRAP,
    KIV_OPT_UPDATE, KIV_OPT_UPDATEONE, KIV_OPT_UPDATEPER, KIV_OPT_WRAP
} Kiv_ErrorOpt;

typedef enum Kiv_ErrorCode {
    KIV_ERR_OK,
    KIV_ERR_UNKNOWN_ATTR,
    KIV_ERR_DUPLICATE_ATTR,
    KIV_ERR_HEADING_ERR,
    KIV_ERR_FORMAT_ERR,
    KIV_ERR_BAD_VALUE,
    KIV_ERR_BAD_TYPE,
    KIV_ERR_BAD_KEYWORD,
    KIV_ERR_WRONG_NUM_ATTRS,
    KIV_ERR_BAD_PAIRS_LIST,
    KIV_ERR_DUPLICATE_OPTION,
    KIV_ERR_NO_IDENTIFIER,
    KIV_ERR_IDENTIFIER_FORMAT,
    KIV_ERR_IDENTIFIER_SUBSET,
    KIV_ERR_IDENTITY_CONSTRAINT,
    KIV_ERR_DUP_ATTR_IN_ID,
    KIV_ERR_DUPLICATE_TUPLE,
    KIV_ERR_HEADING_NOT_EQUAL,
    KIV_ERR_DEGREE_ONE,
    KIV_ERR_DEGREE_TWO,
    KIV_ERR_CARDINALITY_ONE,
    KIV_ERR_BAD_TRIPLE_LIST,
    KIV_ERR_NOT_AN_IDENTIFIER,
    KIV_ERR_NOT_A_RELATION,
    KIV_ERR_NOT_A_TUPLE,
    KIV_ERR_NOT_A_PROJECTION,
    KIV_ERR_NOT_DISJOINT,
    KIV_ERR_NOT_UNION,
    KIV_ERR_TOO_MANY_ATTRS,
    KIV_ERR_TYPE_MISMATCH,
    KIV_ERR_SINGLE_IDENTIFIER,
    KIV_ERR_SINGLE_ATTRIBUTE,
    KIV_ERR_WITHIN_NOT_SUBSET,
    KIV_ERR_BAD_RANK_TYPE,
    KIV_ERR_DUP_NAME,
    KIV_ERR_UNKNOWN_NAME,
    KIV_ERR_REFATTR_MISMATCH,
    KIV_ERR_DUP_CONSTRAINT,
    KIV_ERR_UNKNOWN_CONSTRAINT,
    KIV_ERR_CONSTRAINTS_PRESENT,
    KIV_ERR_BAD_MULT,
    KIV_ERR_BAD_TRANS_OP,
    KIV_ERR_SUPER_NAME,
    KIV_ERR_INCOMPLETE_SPEC,
    KIV_ERR_ONGOING_CMD,
    KIV_ERR_ONGOING_MODIFICATION,
    KIV_ERR_INTERNAL_ERROR,
    KIV_ERR_LAST_ERRORCODE
} Kiv_ErrorCode;

/*
 * The note belongs to the caller, as a rule a local of a command handler.
 * Its life: Kiv_ErrorInfoSetCmd first (it marks the note as holding no
 * error, and only then may the other operations be used on it); then at most
 * one live error text, set by Kiv_ErrorInfoSetError(Obj) and released by
 * Kiv_InterpSetError. `param` is live exactly while errorCode is not
 * KIV_ERR_OK, so setting a second error frees the first text, and a note
 * that never met an error needs no release. A note whose error was set must
 * reach Kiv_InterpSetError (with or without an interpreter) or its text
 * leaks; kiv::ErrorNote below does that on every path.
 */
typedef struct Kiv_ErrorInfo {
    Kiv_ErrorCmd cmd;
    Kiv_ErrorOpt opt;
    Kiv_ErrorCode errorCode;
    Tcl_DString param;
} Kiv_ErrorInfo;

/* Sets cmd and opt and resets errorCode to KIV_ERR_OK; param is not touched.
 * A NULL note is ignored, as by the setters below. */
void Kiv_ErrorInfoSetCmd(Kiv_ErrorInfo *info, Kiv_ErrorCmd cmd, Kiv_ErrorOpt opt);
/* Notes error `code` (never KIV_ERR_OK) with a copy of `text`, replacing any
 * error noted before. */
void Kiv_ErrorInfoSetError(Kiv_ErrorInfo *info, Kiv_ErrorCode code, const char *text);
/* As Kiv_ErrorInfoSetError with the string form of `obj`. */
void Kiv_ErrorInfoSetErrorObj(Kiv_ErrorInfo *info, Kiv_ErrorCode code, Tcl_Obj *obj);
/* The words of the note's command and option (static strings). */
const char *Kiv_ErrorInfoGetCommand(const Kiv_ErrorInfo *info);
const char *Kiv_ErrorInfoGetOption(const Kiv_ErrorInfo *info);

/*
 * The library's one error path has two steps. An operation that meets bad
 * input notes the error (Kiv_ErrorInfoSetError, ...Obj) in its caller's
 * note; whoever holds the interpreter reports it (Kiv_InterpSetError, or
 * kiv::reportError, which does both at once). Functions that take no
 * interpreter only note; functions that take one report, unless they say
 * otherwise in their header. A missing note (NULL) is never a lost error:
 * the reporting functions then report under the command "unknown command"
 * and the option NONE.
 */

/* With an interpreter: sets its result to `<message>, "<text>"` and its
 * error code to {KIV <command> <option> <ERROR_WORD> <text>}. With or without
 * one: releases the note's text. A note holding no error reports an empty
 * text and its `param` is left alone. A NULL note does nothing. */
void Kiv_InterpSetError(Tcl_Interp *interp, Kiv_ErrorInfo *info);
/* One-shot reports for callers without a note of their own. */
void Kiv_InterpErrorInfo(Tcl_Interp *interp, Kiv_ErrorCmd cmd, Kiv_ErrorOpt opt, Kiv_ErrorCode code,
                         const char *text);
void Kiv_InterpErrorInfoObj(Tcl_Interp *interp, Kiv_ErrorCmd cmd, Kiv_ErrorOpt opt, Kiv_ErrorCode code,
                            Tcl_Obj *obj);

#ifdef __cplusplus
}

namespace kiv {

/*
 * An error note owned by a handler's scope: set up for its command and
 * option at construction, and never leaking its text. report() hands a
 * noted error to the interpreter once; whatever text the note still holds
 * is released on destruction (releasing a reported text again is harmless:
 * Tcl_DStringFree leaves an empty, initialised string).
 */
class ErrorNote {
public:
    ErrorNote(Kiv_ErrorCmd cmd, Kiv_ErrorOpt opt) { Kiv_ErrorInfoSetCmd(&info_, cmd, opt); }
    ~ErrorNote()
    {
        if (failed()) {
            Kiv_InterpSetError(nullptr, &info_);
        }
    }
    ErrorNote(const ErrorNote &) = delete;
    ErrorNote &operator=(const ErrorNote &) = delete;

    Kiv_ErrorInfo *get() { return &info_; }
    bool failed() const { return info_.errorCode != KIV_ERR_OK; }
    void report(Tcl_Interp *interp)
    {
        if (failed() && !reported_) {
            Kiv_InterpSetError(interp, &info_);
            reported_ = true;
        }
    }

private:
    Kiv_ErrorInfo info_;
    bool reported_ = false;
};

// Notes error `code` with `text` (or the string form of `obj`) and reports
// it to the interpreter at once; returns TCL_ERROR, for the caller to return
// in turn. Without a note of the caller's (errInfo NULL) the report names
// the command "unknown command" and the option NONE. Without an interpreter
// the error stays noted, for the note's holder to report.
int reportError(Tcl_Interp *interp, Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code, const char *text);
int reportError(Tcl_Interp *interp, Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code, Tcl_Obj *obj);

// The same through a handler's own note, which then counts as reported.
inline int reportError(Tcl_Interp *interp, ErrorNote &note, Kiv_ErrorCode code, const char *text)
{
    Kiv_ErrorInfoSetError(note.get(), code, text);
    note.report(interp);
    return TCL_ERROR;
}

inline int reportError(Tcl_Interp *interp, ErrorNote &note, Kiv_ErrorCode code, Tcl_Obj *obj)
{
    Kiv_ErrorInfoSetErrorObj(note.get(), code, obj);
    note.report(interp);
    return TCL_ERROR;
}

} // namespace kiv
#endif

#endif
