// Error notes: the message and error code list the reporter leaves in an
// interpreter, the word tables behind them, and the release of the note's
// text with and without an interpreter.
#include <gtest/gtest.h>

#include <tcl.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv_error.h"

#include "kiv_test_support.h"

namespace {

class ErrorReportTest : public kivtest::InterpTest {};

TEST_F(ErrorReportTest, TextStandsUnchangedInMessageAndAsOneListElement)
{
    const char *texts[] = {"Foo", "two words", "{open", "say \"hi\"", "a}b {c", "$x [y] \\z", ""};
    for (const char *text : texts) {
        Kiv_InterpErrorInfo(interp, KIV_CMD_TUPLE, KIV_OPT_EXTRACT, KIV_ERR_UNKNOWN_ATTR, text);
        EXPECT_EQ(result(), std::string("unknown attribute name, \"") + text + "\"") << text;
        EXPECT_EQ(errorWords(), (std::vector<std::string>{"KIV", "tuple", "extract", "UNKNOWN_ATTR", text}))
            << text;
    }
}

TEST_F(ErrorReportTest, ErrorCodeListIsQuotedByTcl)
{
    Kiv_InterpErrorInfo(interp, KIV_CMD_UNKNOWN, KIV_OPT_NONE, KIV_ERR_UNKNOWN_ATTR, "Foo");
    EXPECT_EQ(errorCode(), "KIV {unknown command} NONE UNKNOWN_ATTR Foo");
    Kiv_InterpErrorInfo(interp, KIV_CMD_RELVAR, KIV_OPT_INSERT, KIV_ERR_DUPLICATE_TUPLE, "");
    EXPECT_EQ(result(), "duplicate tuple, \"\"");
    EXPECT_EQ(errorCode(), "KIV relvar insert DUPLICATE_TUPLE {}");
}

TEST_F(ErrorReportTest, ObjectTextIsItsStringForm)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("a b", -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(3));
    Kiv_InterpErrorInfoObj(interp, KIV_CMD_SETFROMANY, KIV_OPT_NONE, KIV_ERR_FORMAT_ERR, list);
    EXPECT_EQ(result(), "bad value format, \"{a b} 3\"");
    EXPECT_EQ(errorWords(), (std::vector<std::string>{"KIV", "setfromany", "NONE", "FORMAT_ERR", "{a b} 3"}));
    Tcl_DecrRefCount(list);
}

// The word of each error code must be the row its enumerator names, and the
// message must come from the same row.
TEST_F(ErrorReportTest, EveryErrorCodeReportsItsOwnRow)
{
    struct Row {
        Kiv_ErrorCode code;
        const char *word;
    };
#define ROW(w) {KIV_ERR_##w, #w}
    const Row rows[] = {
        ROW(OK), ROW(UNKNOWN_ATTR), ROW(DUPLICATE_ATTR), ROW(HEADING_ERR), ROW(FORMAT_ERR), ROW(BAD_VALUE),
        ROW(BAD_TYPE), ROW(BAD_KEYWORD), ROW(WRONG_NUM_ATTRS), ROW(BAD_PAIRS_LIST), ROW(DUPLICATE_OPTION),
        ROW(NO_IDENTIFIER), ROW(IDENTIFIER_FORMAT), ROW(IDENTIFIER_SUBSET), ROW(IDENTITY_CONSTRAINT),
        ROW(DUP_ATTR_IN_ID), ROW(DUPLICATE_TUPLE), ROW(HEADING_NOT_EQUAL), ROW(DEGREE_ONE), ROW(DEGREE_TWO),
        ROW(CARDINALITY_ONE), ROW(BAD_TRIPLE_LIST), ROW(NOT_AN_IDENTIFIER), ROW(NOT_A_RELATION),
        ROW(NOT_A_TUPLE), ROW(NOT_A_PROJECTION), ROW(NOT_DISJOINT), ROW(NOT_UNION), ROW(TOO_MANY_ATTRS),
        ROW(TYPE_MISMATCH), ROW(SINGLE_IDENTIFIER), ROW(SINGLE_ATTRIBUTE), ROW(WITHIN_NOT_SUBSET),
        ROW(BAD_RANK_TYPE), ROW(DUP_NAME), ROW(UNKNOWN_NAME), ROW(REFATTR_MISMATCH), ROW(DUP_CONSTRAINT),
        ROW(UNKNOWN_CONSTRAINT), ROW(CONSTRAINTS_PRESENT), ROW(BAD_MULT), ROW(BAD_TRANS_OP), ROW(SUPER_NAME),
        ROW(INCOMPLETE_SPEC), ROW(ONGOING_CMD), ROW(ONGOING_MODIFICATION), ROW(INTERNAL_ERROR),
    };
#undef ROW
    ASSERT_EQ(sizeof rows / sizeof rows[0], static_cast<size_t>(KIV_ERR_LAST_ERRORCODE));
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        EXPECT_EQ(static_cast<size_t>(rows[i].code), i) << rows[i].word;
    }
    // A message at the start, in the middle and at the end of the table,
    // and the ones that carry quotes of their own.
    struct Message {
        Kiv_ErrorCode code;
        const char *text;
    };
    const Message messages[] = {
        {KIV_ERR_OK, "no error"},
        {KIV_ERR_UNKNOWN_ATTR, "unknown attribute name"},
        {KIV_ERR_NO_IDENTIFIER, "relations of non-zero degree must have at least one identifier"},
        {KIV_ERR_WITHIN_NOT_SUBSET, "\"-within\" option attributes are not the subset of any identifier"},
        {KIV_ERR_BAD_TRANS_OP, "operation is not allowed during \"eval\" command"},
        {KIV_ERR_INCOMPLETE_SPEC, "correlation spec is not available for a \"-complete\" correlation"},
        {KIV_ERR_ONGOING_MODIFICATION, "recursive attempt to modify a relvar already being changed"},
        {KIV_ERR_INTERNAL_ERROR, "serious internal error"},
    };
    for (const Row &row : rows) {
        if (row.code == KIV_ERR_OK) {
            continue;  // a note never reports "no error" through the setter
        }
        Kiv_InterpErrorInfo(interp, KIV_CMD_RELATION, KIV_OPT_JOIN, row.code, "t");
        EXPECT_EQ(errorWords(), (std::vector<std::string>{"KIV", "relation", "join", row.word, "t"}));
        EXPECT_EQ(result().substr(result().size() - 5), ", \"t\"") << row.word;
        for (const Message &m : messages) {
            if (m.code == row.code) {
                EXPECT_EQ(result(), std::string(m.text) + ", \"t\"") << row.word;
            }
        }
    }
}

TEST(ErrorNoteWords, CommandAndOptionTables)
{
    struct Cmd {
        Kiv_ErrorCmd cmd;
        const char *word;
    };
    const Cmd cmds[] = {
        {KIV_CMD_UNKNOWN, "unknown command"}, {KIV_CMD_TUPLE, "tuple"},
        {KIV_CMD_RELATION, "relation"},       {KIV_CMD_RELVAR, "relvar"},
        {KIV_CMD_SETFROMANY, "setfromany"},   {KIV_CMD_UPDATEFROMOBJ, "updatefromobj"},
    };
    Kiv_ErrorInfo info;
    for (size_t i = 0; i < sizeof cmds / sizeof cmds[0]; ++i) {
        EXPECT_EQ(static_cast<size_t>(cmds[i].cmd), i);
        Kiv_ErrorInfoSetCmd(&info, cmds[i].cmd, KIV_OPT_NONE);
        EXPECT_STREQ(Kiv_ErrorInfoGetCommand(&info), cmds[i].word);
    }

    struct Opt {
        Kiv_ErrorOpt opt;
        int row;
        const char *word;
    };
    const Opt opts[] = {
        {KIV_OPT_NONE, 0, "NONE"},         {KIV_OPT_ARRAY, 1, "array"},   {KIV_OPT_GET, 26, "get"},
        {KIV_OPT_ISSAMETYPE, 35, "issametype"}, {KIV_OPT_JOIN, 36, "join"}, {KIV_OPT_UINSERT, 60, "uinsert"},
        {KIV_OPT_WRAP, 68, "wrap"},
    };
    for (const Opt &o : opts) {
        EXPECT_EQ(static_cast<int>(o.opt), o.row) << o.word;
        Kiv_ErrorInfoSetCmd(&info, KIV_CMD_TUPLE, o.opt);
        EXPECT_STREQ(Kiv_ErrorInfoGetOption(&info), o.word);
    }
    // Rows 1 to 68 are the subcommand words merged and sorted: a word out of
    // place shifts every row after it.
    std::string previous;
    for (int row = KIV_OPT_ARRAY; row <= KIV_OPT_WRAP; ++row) {
        Kiv_ErrorInfoSetCmd(&info, KIV_CMD_TUPLE, static_cast<Kiv_ErrorOpt>(row));
        std::string word = Kiv_ErrorInfoGetOption(&info);
        EXPECT_LT(previous, word) << "row " << row;
        previous = word;
    }
}

TEST_F(ErrorReportTest, LaterErrorReplacesEarlierOne)
{
    Kiv_ErrorInfo info;
    Kiv_ErrorInfoSetCmd(&info, KIV_CMD_RELVAR, KIV_OPT_CREATE);
    Kiv_ErrorInfoSetError(&info, KIV_ERR_BAD_VALUE, std::string(500, 'x').c_str());
    Kiv_ErrorInfoSetError(&info, KIV_ERR_DUP_NAME, "::r");
    Kiv_InterpSetError(interp, &info);
    EXPECT_EQ(result(), "duplicate relvar name, \"::r\"");
    EXPECT_EQ(errorWords(), (std::vector<std::string>{"KIV", "relvar", "create", "DUP_NAME", "::r"}));
}

TEST_F(ErrorReportTest, NullInterpOnlyReleasesTheText)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("untouched", -1));
    Kiv_ErrorInfo info;
    Kiv_ErrorInfoSetCmd(&info, KIV_CMD_TUPLE, KIV_OPT_UPDATE);
    // Long enough to live on the heap rather than in the static space.
    Kiv_ErrorInfoSetError(&info, KIV_ERR_BAD_VALUE, std::string(500, 'v').c_str());
    ASSERT_NE(info.param.string, info.param.staticSpace);
    Kiv_InterpSetError(nullptr, &info);
    EXPECT_EQ(info.param.string, info.param.staticSpace);
    EXPECT_EQ(Tcl_DStringLength(&info.param), 0);
    EXPECT_EQ(result(), "untouched");

    // The note may be reused: its next error is reported in full.
    Kiv_ErrorInfoSetError(&info, KIV_ERR_UNKNOWN_ATTR, "b");
    Kiv_InterpSetError(interp, &info);
    EXPECT_EQ(result(), "unknown attribute name, \"b\"");
}

TEST_F(ErrorReportTest, NullNoteRecordsNothing)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("untouched", -1));
    Kiv_ErrorInfoSetCmd(nullptr, KIV_CMD_TUPLE, KIV_OPT_GET);
    Kiv_ErrorInfoSetError(nullptr, KIV_ERR_UNKNOWN_ATTR, "a");
    Kiv_ErrorInfoSetErrorObj(nullptr, KIV_ERR_UNKNOWN_ATTR, nullptr);
    Kiv_InterpSetError(interp, nullptr);
    EXPECT_EQ(result(), "untouched");
}

TEST_F(ErrorReportTest, ErrorNoteReportsOnce)
{
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_PROJECT);
    EXPECT_FALSE(note.failed());
    EXPECT_EQ(note.get()->cmd, KIV_CMD_RELATION);
    EXPECT_EQ(note.get()->opt, KIV_OPT_PROJECT);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("untouched", -1));
    note.report(interp);  // nothing noted, nothing reported
    EXPECT_EQ(result(), "untouched");

    Kiv_ErrorInfoSetError(note.get(), KIV_ERR_UNKNOWN_ATTR, "z");
    EXPECT_TRUE(note.failed());
    note.report(interp);
    EXPECT_EQ(result(), "unknown attribute name, \"z\"");
    EXPECT_EQ(errorWords(), (std::vector<std::string>{"KIV", "relation", "project", "UNKNOWN_ATTR", "z"}));
    Tcl_SetObjResult(interp, Tcl_NewStringObj("later", -1));
    note.report(interp);
    EXPECT_EQ(result(), "later");
}

TEST_F(ErrorReportTest, UnreportedErrorNoteReleasesItsText)
{
    // Texts this long bypass the Tcl allocator's block caches and come from
    // malloc, so a sanitizer build's leak checker sees any text left behind,
    // by the destructor or by the second set-error.
    for (int i = 0; i < 3; ++i) {
        kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
        Kiv_ErrorInfoSetError(note.get(), KIV_ERR_HEADING_ERR, std::string(20000, 'h').c_str());
        Kiv_ErrorInfoSetError(note.get(), KIV_ERR_HEADING_ERR, std::string(30000, 'h').c_str());
        EXPECT_TRUE(note.failed());
    }
}

TEST_F(ErrorReportTest, ReportErrorHasOneRuleForAMissingNoteOrInterpreter)
{
    // Through the caller's note, under its command and option.
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_RENAME);
    EXPECT_EQ(kiv::reportError(interp, note.get(), KIV_ERR_UNKNOWN_ATTR, "a"), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV tuple rename UNKNOWN_ATTR a");

    // Without a note, the error still reaches the interpreter.
    Tcl_Obj *text = Tcl_NewStringObj("x y", -1);
    Tcl_IncrRefCount(text);
    EXPECT_EQ(kiv::reportError(interp, nullptr, KIV_ERR_BAD_VALUE, text), TCL_ERROR);
    Tcl_DecrRefCount(text);
    EXPECT_EQ(result(), "bad value type for value, \"x y\"");
    EXPECT_EQ(errorCode(), "KIV {unknown command} NONE BAD_VALUE {x y}");

    // Without an interpreter the error stays noted for the note's holder.
    kiv::ErrorNote later(KIV_CMD_RELATION, KIV_OPT_JOIN);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("untouched", -1));
    EXPECT_EQ(kiv::reportError(nullptr, later.get(), KIV_ERR_TYPE_MISMATCH, "b"), TCL_ERROR);
    EXPECT_EQ(result(), "untouched");
    later.report(interp);
    EXPECT_EQ(errorCode(), "KIV relation join TYPE_MISMATCH b");
}

} // namespace
