// Error notes and their reporter. The four word tables are indexed by the
// enumerations of kiv_error.h; the message and the error word of one report
// always come from the same row.
#include "kiv_error.h"

#include <tcl.h>

#include <cstddef>
#include <iterator>

namespace {

// Turns an error note into a Tcl result and error code by looking up fixed word tables. The
// setters fill a note in steps: command and option first, which marks it as holding no error, then
// a code with a copy of the offending text. Kiv_InterpSetError reads the note back through the
// checked table lookup, writes the interpreter's result and error code, and frees the text. The
// one-shot functions run that sequence on a local note, and the reportError overloads add the
// TCL_ERROR return. The note's errorCode is the shared state that tells every step whether the
// text is live.
const char *const cmdStrings[] = {
    "unknown command", "tuple", "relation", "relvar", "setfromany", "updatefromobj",
};

// Row n belongs to the Kiv_ErrorOpt enumerator of value n, so a new option goes into the same
// place in both lists. Scripts see these words as the third element of the error code.
const char *const optStrings[] = {
    "NONE", "array", "assign", "association", "body", "cardinality", "compose", "constraint", "correlation",
    "create", "degree", "delete", "deleteone", "destroy", "dict", "divide", "dunion", "eliminate", "emptyof",
    "equal", "eval", "extend", "extract", "foreach", "fromdict", "fromlist", "get", "group", "heading",
    "identifiers", "insert", "intersect", "is", "isempty", "isnotempty", "issametype", "join", "list",
    "minus", "names", "partition", "procedural", "project", "rank", "relation", "rename", "restrict",
    "restrictone", "restrictwith", "semijoin", "semiminus", "set", "summarize", "summarizeby", "table",
    "tag", "tclose", "times", "trace", "tuple", "uinsert", "ungroup", "union", "unset", "unwrap", "update",
    "updateone", "updateper", "wrap",
};

// The fourth element of the error code, meant for scripts to match on; the readable wording is in
// resultStrings.
const char *const errorStrings[] = {
    "OK",                    /* 0 */
    "UNKNOWN_ATTR",          /* 1 */
    "DUPLICATE_ATTR",        /* 2 */
    "HEADING_ERR",           /* 3 */
    "FORMAT_ERR",            /* 4 */
    "BAD_VALUE",             /* 5 */
    "BAD_TYPE",              /* 6 */
    "BAD_KEYWORD",           /* 7 */
    "WRONG_NUM_ATTRS",       /* 8 */
    "BAD_PAIRS_LIST",        /* 9 */
    "DUPLICATE_OPTION",      /* 10 */
    "NO_IDENTIFIER",         /* 11 */
    "IDENTIFIER_FORMAT",     /* 12 */
    "IDENTIFIER_SUBSET",     /* 13 */
    "IDENTITY_CONSTRAINT",   /* 14 */
    "DUP_ATTR_IN_ID",        /* 15 */
    "DUPLICATE_TUPLE",       /* 16 */
    "HEADING_NOT_EQUAL",     /* 17 */
    "DEGREE_ONE",            /* 18 */
    "DEGREE_TWO",            /* 19 */
    "CARDINALITY_ONE",       /* 20 */
    "BAD_TRIPLE_LIST",       /* 21 */
    "NOT_AN_IDENTIFIER",     /* 22 */
    "NOT_A_RELATION",        /* 23 */
    "NOT_A_TUPLE",           /* 24 */
    "NOT_A_PROJECTION",      /* 25 */
    "NOT_DISJOINT",          /* 26 */
    "NOT_UNION",             /* 27 */
    "TOO_MANY_ATTRS",        /* 28 */
    "TYPE_MISMATCH",         /* 29 */
    "SINGLE_IDENTIFIER",     /* 30 */
    "SINGLE_ATTRIBUTE",      /* 31 */
    "WITHIN_NOT_SUBSET",     /* 32 */
    "BAD_RANK_TYPE",         /* 33 */
    "DUP_NAME",              /* 34 */
    "UNKNOWN_NAME",          /* 35 */
    "REFATTR_MISMATCH",      /* 36 */
    "DUP_CONSTRAINT",        /* 37 */
    "UNKNOWN_CONSTRAINT",    /* 38 */
    "CONSTRAINTS_PRESENT",   /* 39 */
    "BAD_MULT",              /* 40 */
    "BAD_TRANS_OP",          /* 41 */
    "SUPER_NAME",            /* 42 */
    "INCOMPLETE_SPEC",       /* 43 */
    "ONGOING_CMD",           /* 44 */
    "ONGOING_MODIFICATION",  /* 45 */
    "INTERNAL_ERROR",        /* 46 */
};

// Each message is completed by a comma and the quoted text when reported, so the entries carry no
// closing punctuation.
const char *const resultStrings[] = {
    /* 0 */ "no error",
    /* 1 */ "unknown attribute name",
    /* 2 */ "duplicate attribute name",
    /* 3 */ "bad heading format",
    /* 4 */ "bad value format",
    /* 5 */ "bad value type for value",
    /* 6 */ "unknown data type",
    /* 7 */ "bad type keyword",
    /* 8 */ "wrong number of attributes specified",
    /* 9 */ "bad list of pairs",
    /* 10 */ "duplicate command option",
    /* 11 */ "relations of non-zero degree must have at least one identifier",
    /* 12 */ "identifiers must have at least one attribute",
    /* 13 */ "identifiers must not be subsets of other identifiers",
    /* 14 */ "tuple has duplicate values for an identifier",
    /* 15 */ "duplicate attribute name in identifier attribute set",
    /* 16 */ "duplicate tuple",
    /* 17 */ "headings not equal",
    /* 18 */ "relation must have degree of one",
    /* 19 */ "relation must have degree of two",
    /* 20 */ "relation must have cardinality of one",
    /* 21 */ "bad list of triples",
    /* 22 */ "attributes do not constitute an identifier",
    /* 23 */ "attribute must be of a Relation type",
    /* 24 */ "attribute must be of a Tuple type",
    /* 25 */ "relation is not a projection of the summarized relation",
    /* 26 */ "divisor heading must be disjoint from the dividend heading",
    /* 27 */ "mediator heading must be a union of the dividend and divisor headings",
    /* 28 */ "too many attributes specified",
    /* 29 */ "attributes must have the same type",
    /* 30 */ "only a single identifier may be specified",
    /* 31 */ "identifier must have only a single attribute",
    /* 32 */ "\"-within\" option attributes are not the subset of any identifier",
    /* 33 */ "attribute is not a valid type for rank operation",
    /* 34 */ "duplicate relvar name",
    /* 35 */ "unknown relvar name",
    /* 36 */ "mismatch between referential attributes",
    /* 37 */ "duplicate constraint name",
    /* 38 */ "unknown constraint name",
    /* 39 */ "relvar has constraints in place",
    /* 40 */ "referred to identifiers can not have non-singular multiplicities",
    /* 41 */ "operation is not allowed during \"eval\" command",
    /* 42 */ "a super set relvar may not be named as one of its own sub sets",
    /* 43 */ "correlation spec is not available for a \"-complete\" correlation",
    /* 44 */ "recursively invoking a relvar command outside of a transaction",
    /* 45 */ "recursive attempt to modify a relvar already being changed",
    /* 46 */ "serious internal error",
};

// These checks compare lengths only: two swapped words still compile. The first two name the last
// enumerator (KIV_CMD_UPDATEFROMOBJ is 5, so 6 words) and must be changed when one is added after
// it; the error checks use the end marker KIV_ERR_LAST_ERRORCODE, which moves by itself.
static_assert(std::size(cmdStrings) == KIV_CMD_UPDATEFROMOBJ + 1, "one word per command");
static_assert(std::size(optStrings) == KIV_OPT_WRAP + 1, "one word per option");
static_assert(std::size(errorStrings) == KIV_ERR_LAST_ERRORCODE, "one word per error");
static_assert(std::size(resultStrings) == KIV_ERR_LAST_ERRORCODE, "one message per error");

// N is deduced from the array, so each table is checked against its own length. Callers cast the
// enumeration to unsigned, which turns a negative value into a huge one, and the single upper
// bound catches both ends.
template <size_t N>
const char *tableRow(const char *const (&table)[N], unsigned index)
{
    KIV_ASSERT(index < N);
    return table[index];
}

} // namespace

extern "C" {

// Must come first on a fresh note, because Kiv_ErrorInfoSetError reads errorCode to decide whether
// to free. On a note still holding an unreported text it would drop the only mark that the text
// needs freeing.
void Kiv_ErrorInfoSetCmd(Kiv_ErrorInfo *info, Kiv_ErrorCmd cmd, Kiv_ErrorOpt opt)
{
    if (info != nullptr) {
        info->cmd = cmd;
        info->opt = opt;
        info->errorCode = KIV_ERR_OK;
    }
}

// The text must not point into this note's own `param`, which is freed before the copy is made. A
// null text is stored as an empty string.
void Kiv_ErrorInfoSetError(Kiv_ErrorInfo *info, Kiv_ErrorCode code, const char *text)
{
    if (info == nullptr) {
        return;
    }
    // A note that already holds an error has a live string; one that does
    // not may hold stack garbage in `param`.
    if (info->errorCode != KIV_ERR_OK) {
        Tcl_DStringFree(&info->param);
    }
    info->errorCode = code;
    // Needed on a first error, when `param` has never been initialised.
    Tcl_DStringInit(&info->param);
    Tcl_DStringAppend(&info->param, text != nullptr ? text : "", -1);
}

void Kiv_ErrorInfoSetErrorObj(Kiv_ErrorInfo *info, Kiv_ErrorCode code, Tcl_Obj *obj)
{
    if (info != nullptr) {
        Kiv_ErrorInfoSetError(info, code, obj != nullptr ? Tcl_GetString(obj) : "");
    }
}

const char *Kiv_ErrorInfoGetCommand(const Kiv_ErrorInfo *info)
{
    return tableRow(cmdStrings, static_cast<unsigned>(info->cmd));
}

// Unlike the setters, this and Kiv_ErrorInfoGetCommand read the note without a null check.
const char *Kiv_ErrorInfoGetOption(const Kiv_ErrorInfo *info)
{
    return tableRow(optStrings, static_cast<unsigned>(info->opt));
}

// For example, a note for tuple extract with KIV_ERR_UNKNOWN_ATTR and text foo gives the result
// `unknown attribute name, "foo"` and the error code `KIV tuple extract UNKNOWN_ATTR foo`.
void Kiv_InterpSetError(Tcl_Interp *interp, Kiv_ErrorInfo *info)
{
    if (info == nullptr) {
        return;
    }
    bool live = info->errorCode != KIV_ERR_OK;
    if (interp != nullptr) {
        KIV_ASSERT(info->errorCode < KIV_ERR_LAST_ERRORCODE);
        // With no error noted, `param` may be uninitialised, so it is not read.
        const char *text = live ? Tcl_DStringValue(&info->param) : "";
        const char *message = tableRow(resultStrings, static_cast<unsigned>(info->errorCode));
        // Clears the old result, since the next call appends. It also resets the interpreter's
        // error state, so the error code has to be set after it.
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, message, ", \"", text, "\"", static_cast<char *>(nullptr));
        Tcl_SetErrorCode(interp, "KIV", Kiv_ErrorInfoGetCommand(info), Kiv_ErrorInfoGetOption(info),
                         tableRow(errorStrings, static_cast<unsigned>(info->errorCode)), text,
                         static_cast<char *>(nullptr));
    }
    // Comes last because `text` points into `param`. errorCode is kept, so the note still counts
    // as failed, and a second report would give the same message with an empty text.
    if (live) {
        Tcl_DStringFree(&info->param);
    }
}

void Kiv_InterpErrorInfo(Tcl_Interp *interp, Kiv_ErrorCmd cmd, Kiv_ErrorOpt opt, Kiv_ErrorCode code,
                         const char *text)
{
    // Starts uninitialised; the order of the three calls below makes it valid, fills it and
    // releases it, even when interp is null.
    Kiv_ErrorInfo info;
    Kiv_ErrorInfoSetCmd(&info, cmd, opt);
    Kiv_ErrorInfoSetError(&info, code, text);
    Kiv_InterpSetError(interp, &info);
}

void Kiv_InterpErrorInfoObj(Tcl_Interp *interp, Kiv_ErrorCmd cmd, Kiv_ErrorOpt opt, Kiv_ErrorCode code,
                            Tcl_Obj *obj)
{
    Kiv_ErrorInfo info;
    Kiv_ErrorInfoSetCmd(&info, cmd, opt);
    Kiv_ErrorInfoSetErrorObj(&info, code, obj);
    Kiv_InterpSetError(interp, &info);
}

} // extern "C"

namespace kiv {

int reportError(Tcl_Interp *interp, Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code, const char *text)
{
    // With no note and no interpreter, the error survives only as the TCL_ERROR return value.
    if (errInfo == nullptr) {
        Kiv_InterpErrorInfo(interp, KIV_CMD_UNKNOWN, KIV_OPT_NONE, code, text);
        return TCL_ERROR;
    }
    Kiv_ErrorInfoSetError(errInfo, code, text);
    // Kiv_InterpSetError would free the text even without an interpreter, so it is skipped here to
    // keep the error for the note's holder.
    if (interp != nullptr) {
        Kiv_InterpSetError(interp, errInfo);
    }
    return TCL_ERROR;
}

int reportError(Tcl_Interp *interp, Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code, Tcl_Obj *obj)
{
    // Both arms of the conditional yield a const char *, which selects the overload above rather
    // than this one again.
    return reportError(interp, errInfo, code, obj != nullptr ? Tcl_GetString(obj) : "");
}

} // namespace kiv
