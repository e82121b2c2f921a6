// Relation subcommands that run the caller's Tcl expressions and scripts once
// per tuple: restrict, restrictwith, foreach, update, extend, summarize and
// summarizeby. They are the only relation operators that re-enter the
// interpreter; the relations they walk are held by their argument guards,
// and the words they evaluate again and again by references of their own.
#include "kiv_relationhandlers.h"

#include "kiv_attribute.h"
#include "kiv_joinmap.h"
#include "kiv_relation.h"
#include "kiv_relationjoin.h"
#include "kiv_relationobj.h"
#include "kiv_relationsort.h"
#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#include <cstdio>

namespace {

const char restrictUsage[] = "relValue tupleVarName expr";
const char restrictWithUsage[] = "relValue expr";
const char foreachUsage[] = "tupleVarName relationValue ?-ascending | -descending? ?attr-list?script";
const char updateUsage[] = "relationValue tupleVarName expr script";
const char extendUsage[] = "relationValue tupleVarName ?attr1 type1 expr1 ... attrN typeN exprN?";
const char summarizeUsage[] =
    "relationValue perRelation relationVarName ?attr1 type1 expr1 ... attrN typeN exprN?";
const char tripleText[] = "attribute / type / expression arguments must be given in triples";
const char foreachErrorLine[] = "\n    (\"relation foreach\" body line %d)";
const char updateErrorLine[] = "\n    (\"in ::kiv::relation update\" body line %d)";

using kiv::reportError;
using kiv::OwnedJoinMap;
using kiv::OwnedTuple;
using kiv::RelationArg;

// References to a run of argument words (expressions, scripts) for the
// length of the loop that evaluates them again and again.
class HeldWords {
public:
    HeldWords(Tcl_Obj *const words[], int count) : words_(words), count_(count)
    {
        for (int i = 0; i < count_; ++i) {
            Tcl_IncrRefCount(words_[i]);
        }
    }
    ~HeldWords()
    {
        for (int i = 0; i < count_; ++i) {
            Tcl_DecrRefCount(words_[i]);
        }
    }
    HeldWords(const HeldWords &) = delete;
    HeldWords &operator=(const HeldWords &) = delete;

private:
    Tcl_Obj *const *words_;
    int count_;
};

// Stores a value in one variable of the caller's frame through one held name
// object, and unsets the variable when the loop is over, however it ends.
// The unset uses flags 0: a variable that a script removed is no error, and
// the interpreter's result stays as the loop left it. A variable that could
// not be set even once (the caller's array, say) was never ours and is left
// alone.
class LoopVar {
public:
    LoopVar(Tcl_Interp *interp, Tcl_Obj *name, bool unsetAtEnd = true)
        : interp_(interp), name_(name), unsetAtEnd_(unsetAtEnd)
    {
    }
    ~LoopVar()
    {
        if (unsetAtEnd_) {
            Tcl_UnsetVar2(interp_, Tcl_GetString(name_.get()), nullptr, 0);
        }
    }
    LoopVar(const LoopVar &) = delete;
    LoopVar &operator=(const LoopVar &) = delete;

    // Takes a new object (reference count 0); it is freed here if the
    // variable cannot be set, and Tcl's message is left in the interpreter.
    int set(Tcl_Obj *value)
    {
        kiv::ObjRef hold(value);
        if (Tcl_ObjSetVar2(interp_, name_.get(), nullptr, value, TCL_LEAVE_ERR_MSG) == nullptr) {
            unsetAtEnd_ = unsetAtEnd_ && stored_;
            return TCL_ERROR;
        }
        stored_ = true;
        return TCL_OK;
    }

private:
    Tcl_Interp *interp_;
    kiv::ObjRef name_;
    bool unsetAtEnd_;
    bool stored_ = false;
};

// One variable per attribute of a heading, named after the attribute; the
// name objects are made once, and every variable is unset at the end but
// one that could not be set even once.
class AttrVars {
public:
    AttrVars(Tcl_Interp *interp, Kiv_TupleHeading *heading)
        : interp_(interp), count_(Kiv_TupleHeadingSize(heading)),
          names_(kiv::allocArray<Tcl_Obj *>(static_cast<size_t>(count_)))
    {
        for (int i = 0; i < count_; ++i) {
            names_[i] = Tcl_NewStringObj(Kiv_TupleHeadingBegin(heading)[i]->name, -1);
            Tcl_IncrRefCount(names_[i]);
        }
    }
    ~AttrVars()
    {
        for (int i = 0; i < count_; ++i) {
            if (i != refused_) {
                Tcl_UnsetVar2(interp_, Tcl_GetString(names_[i]), nullptr, 0);
            }
            Tcl_DecrRefCount(names_[i]);
        }
        kiv::free(names_);
    }
    AttrVars(const AttrVars &) = delete;
    AttrVars &operator=(const AttrVars &) = delete;

    // A relation's tuples list their values in the relation's attribute order.
    int set(Kiv_Tuple *tuple)
    {
        for (int i = 0; i < count_; ++i) {
            if (Tcl_ObjSetVar2(interp_, names_[i], nullptr, tuple->values[i], TCL_LEAVE_ERR_MSG) == nullptr) {
                if (!stored_) {
                    refused_ = i;
                }
                return TCL_ERROR;
            }
        }
        stored_ = true;
        return TCL_OK;
    }

private:
    Tcl_Interp *interp_;
    int count_;
    Tcl_Obj **names_;
    int refused_ = -1;
    bool stored_ = false;
};

void addBodyErrorLine(Tcl_Interp *interp, const char *format)
{
    char line[96];
    std::snprintf(line, sizeof line, format, Tcl_GetErrorLine(interp));
    Tcl_AddObjErrorInfo(interp, line, -1);
}

// Appends one attribute per name / type / expression triple to a heading
// under construction (its builder's alone). A bad type is reported by the
// attribute parser; a name already present is DUPLICATE_ATTR.
int addTripleAttrs(Tcl_Interp *interp, Kiv_TupleHeading *heading, Tcl_Obj *const triples[], int count,
                   kiv::ErrorNote &note)
{
    for (int k = 0; k < count; ++k) {
        Tcl_Obj *name = triples[3 * k];
        Kiv_Attribute *attr = Kiv_AttributeNewFromObjs(interp, name, triples[3 * k + 1], note.get());
        if (attr == nullptr) {
            return TCL_ERROR;
        }
        if (Kiv_TupleHeadingPushBack(heading, attr) == Kiv_TupleHeadingEnd(heading)) {
            Kiv_AttributeDelete(attr);
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, name);
        }
    }
    return TCL_OK;
}

// Fills the last `count` places of an unshared tuple with the values of the
// triples' expressions, each converted to its attribute's type. Any code but
// TCL_OK from an expression is handed back as it is.
int computeTripleValues(Tcl_Interp *interp, Kiv_Tuple *tuple, Tcl_Obj *const triples[], int count,
                        kiv::ErrorNote &note)
{
    const int first = Kiv_TupleDegree(tuple) - count;
    for (int k = 0; k < count; ++k) {
        Tcl_Obj *value;
        int code = Tcl_ExprObj(interp, triples[3 * k + 2], &value);
        if (code != TCL_OK) {
            return code;
        }
        Kiv_Attribute *attr = Kiv_TupleHeadingBegin(tuple->heading)[first + k];
        Tcl_Obj *stored = Kiv_AttributeConvertValueToType(interp, attr, value, note.get());
        if (stored != nullptr) {
            Tcl_IncrRefCount(stored);
            tuple->values[first + k] = stored;
        }
        // Tcl_ExprObj gave the value a reference of its own.
        Tcl_DecrRefCount(value);
        if (stored == nullptr) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Pushes a tuple that the loop has just made or chosen and that cannot equal
// one pushed before (the source tuples differ).
int pushDistinct(Tcl_Interp *interp, Kiv_Relation *result, Kiv_Tuple *tuple, kiv::ErrorNote &note)
{
    ++tuple->refCount;
    int added = Kiv_RelationPushBack(result, tuple, nullptr);
    if (!added) {
        char *text = Kiv_TupleStringOf(tuple);
        Kiv_ErrorInfoSetError(note.get(), KIV_ERR_INTERNAL_ERROR, text);
        Tcl_Free(text);
        note.report(interp);
    }
    Kiv_TupleUnreference(tuple);
    return added ? TCL_OK : TCL_ERROR;
}

// The loop of restrict and restrictwith: `bind` sets the caller's variables
// from each tuple in turn, and the tuples for which `expr` is then true make
// the result. Any code but TCL_OK from the expression is handed back as it is.
// Like every per-tuple loop here it counts its tuples against the
// interpreter's limits itself: a compiled expression or a body of one
// command does not reach Tcl's own checks.
template <class Bind>
int selectTuples(Tcl_Interp *interp, Kiv_Relation *relation, Tcl_Obj *expr, kiv::ErrorNote &note, Bind bind)
{
    kiv::OwnedRelation result(Kiv_RelationNew(relation->heading));
    Kiv_RelationReserve(result.get(), Kiv_RelationCardinality(relation));
    kiv::Work work(interp);
    for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
        if (!work.step()) {
            return work.report(interp);
        }
        if (bind(*it) != TCL_OK) {
            return TCL_ERROR;
        }
        int selected;
        int code = Tcl_ExprBooleanObj(interp, expr, &selected);
        if (code != TCL_OK) {
            return code;
        }
        if (selected && pushDistinct(interp, result.get(), *it, note) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

/*
 * The loop of summarize and summarizeby: for each key tuple in order, the
 * relation of the tuples paired with it goes into the variable and the key
 * tuple extended by the triples' values into the result. The join map's
 * tuple pairs come in key order, each key's partners once and together, so
 * one walk over them finds every key's group.
 */
int summarizeGroups(Tcl_Interp *interp, Kiv_Relation *keys, Kiv_Relation *relation, Kiv_JoinMap *map,
                    Tcl_Obj *varName, Kiv_Relation *result, Tcl_Obj *const triples[], int count,
                    kiv::ErrorNote &note)
{
    const int keyCount = Kiv_RelationCardinality(keys);
    HeldWords exprs(triples, 3 * count);
    LoopVar var(interp, varName);
    Kiv_RelationReserve(result, keyCount);
    const Kiv_JoinMapElement *pair = Kiv_JoinMapTupleBegin(map);
    const Kiv_JoinMapElement *end = Kiv_JoinMapTupleEnd(map);
    kiv::Work work(interp);
    for (int i = 0; i < keyCount; ++i) {
        if (!work.step()) {
            return work.report(interp);
        }
        const Kiv_JoinMapElement *first = pair;
        while (pair != end && pair->m[0] == i) {
            ++pair;
        }
        Kiv_Relation *group = Kiv_RelationNew(relation->heading);
        Kiv_RelationReserve(group, static_cast<int>(pair - first));
        for (const Kiv_JoinMapElement *p = first; p != pair; ++p) {
            Kiv_RelationPushBack(group, Kiv_RelationBegin(relation)[p->m[1]], nullptr);
        }
        if (var.set(Kiv_RelationObjNew(group)) != TCL_OK) {
            return TCL_ERROR;
        }
        OwnedTuple summary(Kiv_TupleExtend(Kiv_RelationBegin(keys)[i], result->heading));
        int code = computeTripleValues(interp, summary.get(), triples, count, note);
        if (code != TCL_OK) {
            return code;
        }
        if (pushDistinct(interp, result, summary.release(), note) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    KIV_ASSERT(pair == end);
    return TCL_OK;
}

} // namespace

namespace kiv {

int RelationRestrictCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 5, 5, restrictUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_RESTRICT);
    ObjRef expr(objv[4]);
    LoopVar var(interp, objv[3]);
    return selectTuples(interp, relation.get(), expr.get(), note, [&var](Kiv_Tuple *tuple) {
        return var.set(Kiv_TupleObjNew(tuple));
    });
}

int RelationRestrictWithCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 4, 4, restrictWithUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_RESTRICTWITH);
    ObjRef expr(objv[3]);
    AttrVars vars(interp, relation->heading);
    return selectTuples(interp, relation.get(), expr.get(), note,
                        [&vars](Kiv_Tuple *tuple) { return vars.set(tuple); });
}

int RelationForeachCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 5 || objc > 7) {
        Tcl_WrongNumArgs(interp, 2, objv, foreachUsage);
        return TCL_ERROR;
    }
    RelationArg relation;
    if (relation.convert(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    OwnedIntVector order;
    if (objc > 5) {
        int descending = 0;
        if (objc == 7 && Kiv_RelationSortGetOrdering(interp, objv[4], &descending) != TCL_OK) {
            return TCL_ERROR;
        }
        OwnedIntVector sortAttrs(Kiv_TupleHeadingAttrsFromObj(relation->heading, interp, objv[objc - 2]));
        if (!sortAttrs) {
            return TCL_ERROR;
        }
        // Tuple- and relation-valued attributes have no order: they are
        // refused before sorting, with the error that list and tag give.
        ErrorNote note(KIV_CMD_RELATION, KIV_OPT_FOREACH);
        if (!Kiv_RelationSortCheck(relation->heading, sortAttrs.get(), note.get())) {
            note.report(interp);
            return TCL_ERROR;
        }
        if (relationSortForInterp(interp, relation.get(), sortAttrs.get(), descending, order) != TCL_OK) {
            return TCL_ERROR;
        }
    }

    const int cardinality = Kiv_RelationCardinality(relation);
    ObjRef script(objv[objc - 1]);
    // An empty relation leaves the variable as it was.
    LoopVar var(interp, objv[2], cardinality > 0);
    Tcl_ResetResult(interp);
    Work work(interp);
    for (int k = 0; k < cardinality; ++k) {
        if (!work.step()) {
            return work.report(interp);
        }
        Kiv_Relation *single = Kiv_RelationNew(relation->heading);
        Kiv_RelationReserve(single, 1);
        Kiv_RelationPushBack(single, Kiv_RelationBegin(relation)[order ? Kiv_IntVectorFetch(order.get(), k) : k],
                             nullptr);
        if (var.set(Kiv_RelationObjNew(single)) != TCL_OK) {
            return TCL_ERROR;
        }
        int code = Tcl_EvalObjEx(interp, script.get(), 0);
        switch (code) {
        case TCL_OK:
        case TCL_CONTINUE:
            break;
        case TCL_BREAK:
            return TCL_OK;
        case TCL_ERROR:
            addBodyErrorLine(interp, foreachErrorLine);
            return TCL_ERROR;
        default:
            return code;
        }
    }
    return TCL_OK;
}

/*
 * The tuples for which the expression is true are replaced by the script's
 * result, the others kept. Script codes: TCL_CONTINUE keeps the tuple as it
 * is, as a loop body's continue would; TCL_BREAK ends the command with the
 * tuples handled before this one; TCL_RETURN and application codes end it at
 * once with that code and the script's result, and no relation. A tuple that
 * equals one already in the result (two scripts giving the same tuple, or a
 * script giving a kept tuple) cannot be stored: DUPLICATE_TUPLE, with that
 * tuple, and no relation either.
 */
int RelationUpdateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 6, 6, updateUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_UPDATE);
    Kiv_TupleHeading *heading = relation->heading;
    ObjRef expr(objv[4]);
    ObjRef script(objv[5]);
    LoopVar var(interp, objv[3]);
    OwnedRelation result(Kiv_RelationNew(heading));
    Kiv_RelationReserve(result.get(), Kiv_RelationCardinality(relation));
    Work work(interp);
    for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
        if (!work.step()) {
            return work.report(interp);
        }
        if (var.set(Kiv_TupleObjNew(*it)) != TCL_OK) {
            return TCL_ERROR;
        }
        int selected;
        int code = Tcl_ExprBooleanObj(interp, expr.get(), &selected);
        if (code != TCL_OK) {
            return code;
        }
        Kiv_Tuple *tuple = *it;
        ObjRef scriptResult;
        OwnedIntVector orderMap;
        if (selected) {
            code = Tcl_EvalObjEx(interp, script.get(), 0);
            if (code == TCL_ERROR) {
                addBodyErrorLine(interp, updateErrorLine);
                return TCL_ERROR;
            }
            if (code == TCL_BREAK) {
                break;
            }
            if (code == TCL_OK) {
                scriptResult.reset(Tcl_GetObjResult(interp));
                if (tupleFromObj(interp, scriptResult.get(), &tuple) != TCL_OK) {
                    return TCL_ERROR;
                }
                if (tuple->heading != heading && !Kiv_TupleHeadingEqual(tuple->heading, heading)) {
                    return reportError(interp, note, KIV_ERR_HEADING_NOT_EQUAL, scriptResult.get());
                }
                if (tuple->heading != heading) {
                    orderMap.reset(Kiv_TupleHeadingNewOrderMap(heading, tuple->heading));
                }
            } else if (code != TCL_CONTINUE) {
                return code;
            }
        }
        // The tuple is held (by the input or the script's result), so a
        // refused push leaves it intact for the message.
        if (!Kiv_RelationPushBack(result.get(), tuple, orderMap.get())) {
            char *text = Kiv_TupleStringOf(tuple);
            reportError(interp, note, KIV_ERR_DUPLICATE_TUPLE, text);
            Tcl_Free(text);
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

int RelationExtendCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 4, -1, extendUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_EXTEND);
    if ((objc - 4) % 3 != 0) {
        return reportError(interp, note, KIV_ERR_BAD_TRIPLE_LIST, tripleText);
    }
    const int count = (objc - 4) / 3;
    Tcl_Obj *const *triples = objv + 4;
    // The result owns its heading from the start, so a failure releases both.
    OwnedRelation result(Kiv_RelationNew(Kiv_TupleHeadingExtend(relation->heading, count)));
    if (addTripleAttrs(interp, result->heading, triples, count, note) != TCL_OK) {
        return TCL_ERROR;
    }

    HeldWords exprs(triples, 3 * count);
    LoopVar var(interp, objv[3]);
    Kiv_RelationReserve(result.get(), Kiv_RelationCardinality(relation));
    Work work(interp);
    for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
        if (!work.step()) {
            return work.report(interp);
        }
        if (var.set(Kiv_TupleObjNew(*it)) != TCL_OK) {
            return TCL_ERROR;
        }
        OwnedTuple extended(Kiv_TupleExtend(*it, result->heading));
        int code = computeTripleValues(interp, extended.get(), triples, count, note);
        if (code != TCL_OK) {
            return code;
        }
        if (pushDistinct(interp, result.get(), extended.release(), note) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

int RelationSummarizeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 5) {
        Tcl_WrongNumArgs(interp, 2, objv, summarizeUsage);
        return TCL_ERROR;
    }
    RelationArg relation;
    RelationArg per;
    if (relation.convert(interp, objv[2]) != TCL_OK || per.convert(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_SUMMARIZE);
    OwnedJoinMap map(Kiv_JoinMapNew(Kiv_RelationDegree(per), Kiv_RelationCardinality(relation)));
    if (Kiv_TupleHeadingCommonAttributes(per->heading, relation->heading, map.get()) != Kiv_RelationDegree(per)) {
        return reportError(interp, note, KIV_ERR_NOT_A_PROJECTION, objv[3]);
    }
    if ((objc - 5) % 3 != 0) {
        return reportError(interp, note, KIV_ERR_BAD_TRIPLE_LIST, tripleText);
    }
    const int count = (objc - 5) / 3;
    Tcl_Obj *const *triples = objv + 5;
    OwnedRelation result(Kiv_RelationNew(Kiv_TupleHeadingExtend(per->heading, count)));
    if (addTripleAttrs(interp, result->heading, triples, count, note) != TCL_OK) {
        return TCL_ERROR;
    }
    Work work(interp);
    if (!relationFindJoinTuples(per.get(), relation.get(), map.get(), work)) {
        return work.report(interp);
    }
    int code = summarizeGroups(interp, per.get(), relation.get(), map.get(), objv[4], result.get(), triples, count,
                               note);
    if (code != TCL_OK) {
        return code;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

int RelationSummarizebyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 5, -1, summarizeUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_TupleHeading *heading = relation->heading;
    const int cardinality = Kiv_RelationCardinality(relation);
    int namec;
    Tcl_Obj **namev;
    if (Tcl_ListObjGetElements(interp, objv[3], &namec, &namev) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_SUMMARIZEBY);
    if ((objc - 5) % 3 != 0) {
        return reportError(interp, note, KIV_ERR_BAD_TRIPLE_LIST, tripleText);
    }
    const int count = (objc - 5) / 3;
    Tcl_Obj *const *triples = objv + 5;

    // The names are read before any type word is parsed: a type word may be
    // the list's own object, whose elements its parsing would free.
    OwnedRelation result(Kiv_RelationNew(Kiv_TupleHeadingNew(namec + count)));
    OwnedIntVector attrs(Kiv_IntVectorNewEmpty(namec));
    OwnedJoinMap map(Kiv_JoinMapNew(namec, cardinality));
    for (int k = 0; k < namec; ++k) {
        int index = Kiv_TupleHeadingIndexOf(heading, Tcl_GetString(namev[k]));
        if (index < 0) {
            return reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, namev[k]);
        }
        Kiv_Attribute *copy = Kiv_AttributeDup(Kiv_TupleHeadingFetch(heading, index));
        if (Kiv_TupleHeadingPushBack(result->heading, copy) == Kiv_TupleHeadingEnd(result->heading)) {
            Kiv_AttributeDelete(copy);
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, namev[k]);
        }
        Kiv_IntVectorPushBack(attrs.get(), index);
        Kiv_JoinMapAddAttrMapping(map.get(), k, index);
    }
    if (addTripleAttrs(interp, result->heading, triples, count, note) != TCL_OK) {
        return TCL_ERROR;
    }
    OwnedRelation keys(Kiv_RelationProject(relation.get(), attrs.get()));
    Work work(interp);
    if (!relationFindJoinTuples(keys.get(), relation.get(), map.get(), work)) {
        return work.report(interp);
    }
    int code = summarizeGroups(interp, keys.get(), relation.get(), map.get(), objv[4], result.get(), triples, count,
                               note);
    if (code != TCL_OK) {
        return code;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

} // namespace kiv
