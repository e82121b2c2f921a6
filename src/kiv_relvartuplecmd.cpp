// The relvar subcommands that change single tuples: insert, uinsert,
// delete, deleteone, update, updateone and updateper, and the operations
// that take one tuple in or replace one through the traces. Expressions,
// update scripts, traces and even the tuple variable's own Tcl traces run
// scripts between the steps, so tuples are addressed by position and the
// relation is fetched again after every script.
#include "kiv_relvarcmd.h"

#include "kiv_attribute.h"
#include "kiv_error.h"
#include "kiv_memory.h"
#include "kiv_relation.h"
#include "kiv_relationhandlers.h"
#include "kiv_relationobj.h"
#include "kiv_relvar.h"
#include "kiv_relvarobj.h"
#include "kiv_relvartrace.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_vector.h"

#include <cstdio>
#include <cstring>

namespace {

const char insertUsage[] = "relvarName ?name-value-list ...?";
const char deleteUsage[] = "relvarName tupleVarName expr";
const char deleteOneUsage[] = "relvarName relvarName ?attrName1 value1 attrName2 value2 ...?";
const char updateUsage[] = "relvarName tupleVarName expr script";
const char updateOneUsage[] = "relvarName tupleVarName idValueList script";
const char updatePerUsage[] = "relvarName relationValue";
const char updateErrorLine[] = "\n    (\"in ::kiv::%s %s\" body line %d)";

using kiv::adopt;
using kiv::ErrorNote;
using kiv::ObjRef;
using kiv::OwnedIntVector;
using kiv::OwnedRelation;
using kiv::OwnedTuple;

using kiv::relvarCurrentRelation;

// Where the tuple that stood at pos before a script stands now: a script
// that read the relvar's variable carried its pending deletions out, and
// one that shimmered the value had it parsed again. The relvar is being
// changed, so no script took the tuple out, and its first identifier finds
// it.
int positionAfterScript(Kiv_Relvar *relvar, Kiv_Relation *relation, int pos, Kiv_Tuple *tuple)
{
    if (pos < Kiv_RelationCardinality(relation) && Kiv_RelationBegin(relation)[pos] == tuple) {
        return pos;
    }
    Kiv_RelationIter found = Kiv_RelvarFindById(relvar, 0, tuple);
    KIV_ASSERT(found != Kiv_RelationEnd(relation));
    return static_cast<int>(found - Kiv_RelationBegin(relation));
}

// The tuple variable of delete, update and updateone: set from a tuple of
// the relvar, and unset however the command ends.
class TupleVar {
public:
    TupleVar(Tcl_Interp *interp, Tcl_Obj *name) : interp_(interp), name_(name) {}
    ~TupleVar() { Tcl_UnsetVar2(interp_, Tcl_GetString(name_.get()), nullptr, 0); }
    TupleVar(const TupleVar &) = delete;
    TupleVar &operator=(const TupleVar &) = delete;

    int set(Tcl_Obj *tupleObj)
    {
        return Tcl_ObjSetVar2(interp_, name_.get(), nullptr, tupleObj, TCL_LEAVE_ERR_MSG) ? TCL_OK : TCL_ERROR;
    }

private:
    Tcl_Interp *interp_;
    ObjRef name_;
};

// Sets the variable to the tuple at pos and evaluates the expression over
// it. TCL_OK with *selected, or TCL_ERROR with Tcl's message.
int selectTuple(Tcl_Interp *interp, Kiv_Relvar *relvar, int pos, TupleVar &var, Tcl_Obj *expr, ObjRef &tupleObj,
                int *selected)
{
    tupleObj.reset(Kiv_TupleObjNew(Kiv_RelationBegin(relvarCurrentRelation(relvar))[pos]));
    if (var.set(tupleObj.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    return Tcl_ExprBooleanObj(interp, expr, selected);
}

// Runs the delete traces of the tuple at pos and makes the relvar ready for
// its deletion. TCL_OK with *relation and *at, where the tuple stands now.
// tupleObj may be NULL: an object is then made only for traces to see.
int runDeleteTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, int pos, Tcl_Obj *tupleObj, Kiv_Relation **relation,
                    int *at)
{
    if (kiv::relvarRawRelation(interp, relvar, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::HeldTuple tuple(Kiv_RelationBegin(*relation)[pos]);
    ObjRef made;
    if (tupleObj == nullptr && relvar->traces != nullptr) {
        made.reset(Kiv_TupleObjNew(tuple.get()));
        tupleObj = made.get();
    }
    if ((tupleObj != nullptr && Kiv_RelvarObjExecDeleteTraces(interp, relvar, tupleObj) != TCL_OK) ||
        kiv::relvarWritable(interp, relvar->info, relvar, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    *at = positionAfterScript(relvar, *relation, pos, tuple.get());
    return TCL_OK;
}

// Insert and uinsert. With skipRefused, a list that cannot be inserted is
// passed over: whatever its traces changed is taken back and its error
// wiped, and the command does not fail for it.
int insertTuples(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info, Kiv_ErrorOpt opt,
                 bool skipRefused)
{
    if (objc < 3) {
        return kiv::relvarUsage(interp, objv, insertUsage);
    }
    kiv::RelvarChange change(info, opt);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr || change.open(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote &note = change.note();
    OwnedRelation inserted(Kiv_RelationNew(relvarCurrentRelation(relvar)->heading));
    bool failed = false;
    for (int i = 3; i < objc && !failed; ++i) {
        const int mark = Kiv_RelvarUndoMark(info);
        Kiv_IntVector *orderMap = nullptr;
        Tcl_Obj *tupleObj = Kiv_RelvarObjInsertTuple(interp, relvar, objv[i], &orderMap, note.get());
        OwnedIntVector map(orderMap);
        if (tupleObj == nullptr) {
            if (skipRefused) {
                Kiv_RelvarObjUndoTo(interp, info, mark);
                Tcl_ResetResult(interp);
            } else {
                failed = true;
            }
            continue;
        }
        ObjRef held;
        adopt(held, tupleObj);
        // The relvar took the tuple, so it differs from every tuple taken
        // before it in this call.
        Kiv_Tuple *tuple = Kiv_TupleObjGetTuple(tupleObj);
        if (map) {
            Kiv_RelationPushBack(inserted.get(), tuple, map.get());
        } else {
            Kiv_RelationPushBackDistinct(inserted.get(), tuple);
        }
    }
    if (change.close(interp, failed) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(inserted.release()));
    return TCL_OK;
}

// The relvar's identifiers that the heading of an updateper value holds:
// for each, its number and the value's positions of its attributes. An
// identifier whose first attribute the value lacks is not used; one whose
// first attribute it has but not all the others is an error.
class UsedIdentifiers {
public:
    UsedIdentifiers() = default;
    ~UsedIdentifiers()
    {
        for (int i = 0; i < count_; ++i) {
            Kiv_IntVectorDelete(positions_[i]);
        }
        kiv::free(positions_);
        kiv::free(numbers_);
    }
    UsedIdentifiers(const UsedIdentifiers &) = delete;
    UsedIdentifiers &operator=(const UsedIdentifiers &) = delete;

    // TCL_ERROR with NOT_AN_IDENTIFIER (text valueObj) reported.
    int choose(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_TupleHeading *relvarHeading,
               Kiv_TupleHeading *valueHeading, Tcl_Obj *valueObj)
    {
        positions_ = kiv::allocArray<Kiv_IntVector *>(static_cast<size_t>(relvar->idCount));
        numbers_ = kiv::allocArray<int>(static_cast<size_t>(relvar->idCount));
        for (int id = 0; id < relvar->idCount; ++id) {
            Kiv_IntVector *attrs = relvar->identifiers[id].idAttrs;
            OwnedIntVector found(Kiv_IntVectorNewEmpty(Kiv_IntVectorSize(attrs)));
            for (Kiv_IntVectorIter a = Kiv_IntVectorBegin(attrs); a != Kiv_IntVectorEnd(attrs); ++a) {
                int pos = positionOf(valueHeading, Kiv_TupleHeadingFetch(relvarHeading, *a));
                if (pos < 0) {
                    break;
                }
                Kiv_IntVectorPushBack(found.get(), pos);
            }
            if (Kiv_IntVectorSize(found.get()) == Kiv_IntVectorSize(attrs)) {
                numbers_[count_] = id;
                positions_[count_++] = found.release();
            } else if (Kiv_IntVectorSize(found.get()) > 0) {
                return notAnIdentifier(interp, valueObj);
            }
        }
        return count_ > 0 ? TCL_OK : notAnIdentifier(interp, valueObj);
    }

    // True if the value position is an attribute of a used identifier.
    bool covers(int valuePos) const
    {
        for (int i = 0; i < count_; ++i) {
            if (Kiv_IntVectorFind(positions_[i], valuePos) != Kiv_IntVectorEnd(positions_[i])) {
                return true;
            }
        }
        return false;
    }

    // The position of the relvar tuple that every used identifier finds
    // for the value tuple, or -1.
    int match(Kiv_Relvar *relvar, Kiv_Tuple *valueTuple) const
    {
        Kiv_Relation *relation = relvarCurrentRelation(relvar);
        Kiv_RelationIter found = nullptr;
        for (int i = 0; i < count_; ++i) {
            Kiv_RelationIter iter = Kiv_RelvarFindByIdAttrs(relvar, numbers_[i], valueTuple, positions_[i]);
            if (iter == Kiv_RelationEnd(relation) || (found != nullptr && iter != found)) {
                return -1;
            }
            found = iter;
        }
        return static_cast<int>(found - Kiv_RelationBegin(relation));
    }

private:
    static int positionOf(Kiv_TupleHeading *heading, Kiv_Attribute *attr)
    {
        Kiv_TupleHeadingIter it = Kiv_TupleHeadingFind(heading, attr->name);
        return it != Kiv_TupleHeadingEnd(heading) && Kiv_AttributeTypeEqual(*it, attr)
                   ? static_cast<int>(it - Kiv_TupleHeadingBegin(heading))
                   : -1;
    }
    static int notAnIdentifier(Tcl_Interp *interp, Tcl_Obj *valueObj)
    {
        Kiv_InterpErrorInfoObj(interp, KIV_CMD_RELVAR, KIV_OPT_UPDATEPER, KIV_ERR_NOT_AN_IDENTIFIER, valueObj);
        return TCL_ERROR;
    }

    Kiv_IntVector **positions_ = nullptr;
    int *numbers_ = nullptr;
    int count_ = 0;
};

// Every attribute of the updateper value must be the relvar's, with an
// equal type.
int checkUpdatePerHeading(Tcl_Interp *interp, Kiv_TupleHeading *relvarHeading, Kiv_TupleHeading *valueHeading)
{
    for (Kiv_TupleHeadingIter a = Kiv_TupleHeadingBegin(valueHeading); a != Kiv_TupleHeadingEnd(valueHeading);
         ++a) {
        Kiv_TupleHeadingIter own = Kiv_TupleHeadingFind(relvarHeading, (*a)->name);
        if (own == Kiv_TupleHeadingEnd(relvarHeading) || !Kiv_AttributeTypeEqual(*own, *a)) {
            Kiv_InterpErrorInfo(interp, KIV_CMD_RELVAR, KIV_OPT_UPDATEPER,
                                own == Kiv_TupleHeadingEnd(relvarHeading) ? KIV_ERR_UNKNOWN_ATTR
                                                                          : KIV_ERR_TYPE_MISMATCH,
                                (*a)->name);
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// The relvar tuple at pos with the value tuple's values of the attributes
// that no used identifier covers; nullptr with the error reported.
Kiv_Tuple *mergedTuple(Tcl_Interp *interp, Kiv_Relvar *relvar, int pos, Kiv_Tuple *valueTuple,
                       const UsedIdentifiers &used, ErrorNote &note)
{
    OwnedTuple merged(Kiv_TupleDupShallow(Kiv_RelationBegin(relvarCurrentRelation(relvar))[pos]));
    Kiv_TupleHeading *valueHeading = valueTuple->heading;
    for (int v = 0; v < Kiv_TupleHeadingSize(valueHeading); ++v) {
        if (used.covers(v)) {
            continue;
        }
        const char *name = Kiv_TupleHeadingFetch(valueHeading, v)->name;
        if (!Kiv_TupleUpdateAttrValue(merged.get(), name, valueTuple->values[v], note.get())) {
            note.report(interp);
            return nullptr;
        }
    }
    return merged.release();
}

// The tuple of a name-value list that names every attribute once, in the
// heading's order (the usual case), built on the heading itself: its string
// and every error it can meet are those of the partial tuple that
// Kiv_TuplePartialSetFromObj would build, without a heading of its own per
// tuple. A list that is still a string, held by the command alone, is read
// from its text, without objects for its names. TCL_OK with *tupleObj NULL
// when the list has another form.
int tupleInHeadingOrder(Tcl_Interp *interp, Kiv_TupleHeading *heading, Tcl_Obj *nvList, Kiv_ErrorInfo *errInfo,
                        Tcl_Obj **tupleObj)
{
    if (Kiv_Tuple *fromText = kiv::tupleFromNameValueText(heading, nvList)) {
        *tupleObj = Kiv_TupleObjNew(fromText);
        return TCL_OK;
    }
    *tupleObj = nullptr;
    const int degree = Kiv_TupleHeadingSize(heading);
    int count;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(nullptr, nvList, &count, &words) != TCL_OK || count != 2 * degree) {
        return TCL_OK;
    }
    for (int i = 0; i < degree; ++i) {
        if (std::strcmp(Tcl_GetString(words[2 * i]), Kiv_TupleHeadingFetch(heading, i)->name) != 0) {
            return TCL_OK;
        }
    }
    ObjRef list(nvList);
    OwnedTuple tuple(Kiv_TupleNew(heading));
    for (int i = 0; i < degree; ++i) {
        Tcl_Obj *value = Kiv_AttributeConvertValueToType(interp, Kiv_TupleHeadingFetch(heading, i), words[2 * i + 1],
                                                         errInfo);
        if (value == nullptr) {
            return TCL_ERROR;
        }
        Tcl_IncrRefCount(value);
        tuple->values[i] = value;
    }
    *tupleObj = Kiv_TupleObjNew(tuple.release());
    return TCL_OK;
}

} // namespace

extern "C" {

Tcl_Obj *Kiv_RelvarObjInsertTuple(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *nvList, Kiv_IntVector **orderMap,
                                  Kiv_ErrorInfo *errInfo)
{
    *orderMap = nullptr;
    Kiv_Relation *relation;
    if (kiv::relvarRawRelation(interp, relvar, &relation) != TCL_OK) {
        return nullptr;
    }
    kiv::Held<Kiv_TupleHeading, Kiv_TupleHeadingUnreference> heading(relation->heading);
    Tcl_Obj *built;
    if (tupleInHeadingOrder(interp, heading.get(), nvList, errInfo, &built) != TCL_OK) {
        return nullptr;
    }
    if (built == nullptr) {
        built = Kiv_TuplePartialSetFromObj(heading.get(), interp, nvList, errInfo);
    }
    if (built == nullptr) {
        return nullptr;
    }
    Tcl_Obj *traced = Kiv_RelvarObjExecInsertTraces(interp, relvar, built);
    if (traced == nullptr) {
        return nullptr;
    }
    ObjRef tupleObj;
    adopt(tupleObj, traced);
    // A later callback may have shimmered what an earlier one returned.
    if (Tcl_ConvertToType(interp, tupleObj.get(), &Kiv_TupleObjType) != TCL_OK ||
        kiv::relvarWritable(interp, relvar->info, relvar, &relation) != TCL_OK) {
        return nullptr;
    }
    Kiv_Tuple *tuple = Kiv_TupleObjGetTuple(tupleObj.get());
    if (!Kiv_TupleHeadingEqual(relation->heading, tuple->heading)) {
        Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_HEADING_NOT_EQUAL, tupleObj.get());
        Kiv_InterpSetError(interp, errInfo);
        return nullptr;
    }
    *orderMap = Kiv_TupleHeadingNewOrderMap(relation->heading, tuple->heading);
    if (!Kiv_RelvarInsertTuple(relvar, tuple, *orderMap, errInfo)) {
        Kiv_InterpSetError(interp, errInfo);
        return nullptr;
    }
    return tupleObj.release();
}

int Kiv_RelvarObjUpdateTuple(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_RelationIter iter, Tcl_Obj *script,
                             Tcl_Obj *, Kiv_Relation *collected, Kiv_ErrorInfo *errInfo)
{
    const int pos = static_cast<int>(iter - Kiv_RelationBegin(relvarCurrentRelation(relvar)));
    kiv::HeldTuple old(*iter);
    int code = Tcl_EvalObjEx(interp, script, 0);
    switch (code) {
    case TCL_ERROR: {
        char line[128];
        std::snprintf(line, sizeof line, updateErrorLine, Kiv_ErrorInfoGetCommand(errInfo),
                      Kiv_ErrorInfoGetOption(errInfo), Tcl_GetErrorLine(interp));
        Tcl_AddObjErrorInfo(interp, line, -1);
        return TCL_ERROR;
    }
    case TCL_OK:
    case TCL_RETURN:
    case TCL_CONTINUE: {
        ObjRef newValue(Tcl_GetObjResult(interp));
        Kiv_Relation *relation;
        if (kiv::relvarRawRelation(interp, relvar, &relation) != TCL_OK) {
            return TCL_ERROR;
        }
        return Kiv_RelvarObjTraceUpdate(interp, relvar,
                                        Kiv_RelationBegin(relation) + positionAfterScript(relvar, relation, pos, old.get()),
                                        newValue.get(), collected, errInfo);
    }
    default:
        return code;
    }
}

int Kiv_RelvarObjTraceUpdate(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_RelationIter iter, Tcl_Obj *newTupleObj,
                             Kiv_Relation *collected, Kiv_ErrorInfo *errInfo)
{
    int pos = static_cast<int>(iter - Kiv_RelationBegin(relvarCurrentRelation(relvar)));
    ObjRef newObj(newTupleObj);
    // Converting may shimmer the relvar's own value (a script may have
    // returned it), so the old tuple is read after it.
    Kiv_Relation *relation;
    if (Tcl_ConvertToType(interp, newObj.get(), &Kiv_TupleObjType) != TCL_OK ||
        kiv::relvarRawRelation(interp, relvar, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::HeldTuple old(Kiv_RelationBegin(relation)[pos]);
    ObjRef result;
    if (kiv::relvarTracesIdle(relvar)) {
        result.reset(newObj.get());
    } else {
        ObjRef oldObj(Kiv_TupleObjNew(old.get()));
        Tcl_Obj *traced = Kiv_RelvarObjExecUpdateTraces(interp, relvar, oldObj.get(), newObj.get());
        if (traced == nullptr) {
            return TCL_ERROR;
        }
        adopt(result, traced);
    }
    if (Tcl_ConvertToType(interp, result.get(), &Kiv_TupleObjType) != TCL_OK ||
        kiv::relvarWritable(interp, relvar->info, relvar, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_Tuple *tuple = Kiv_TupleObjGetTuple(result.get());
    if (!Kiv_TupleHeadingEqual(relation->heading, tuple->heading)) {
        Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_HEADING_NOT_EQUAL, result.get());
        Kiv_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    pos = positionAfterScript(relvar, relation, pos, old.get());
    OwnedIntVector orderMap(Kiv_TupleHeadingNewOrderMap(relation->heading, tuple->heading));
    if (!Kiv_RelvarUpdateTuple(relvar, Kiv_RelationBegin(relation) + pos, tuple, orderMap.get(), errInfo)) {
        Kiv_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    // A tuple that updateper reaches twice may come out the same both times:
    // it is collected once. The first needs no index to be collected.
    if (!orderMap && Kiv_RelationCardinality(collected) == 0) {
        Kiv_RelationPushBackDistinct(collected, tuple);
    } else {
        Kiv_RelationPushBack(collected, tuple, orderMap.get());
    }
    return TCL_OK;
}

} // extern "C"

namespace kiv {

int RelvarInsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    return insertTuples(interp, objc, objv, info, KIV_OPT_INSERT, false);
}

int RelvarUinsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    return insertTuples(interp, objc, objv, info, KIV_OPT_UINSERT, true);
}

int RelvarDeleteCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 5) {
        return kiv::relvarUsage(interp, objv, deleteUsage);
    }
    RelvarChange change(info, KIV_OPT_DELETE);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr || change.open(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ObjRef expr(objv[4]);
    int deleted = 0;
    bool failed = false;
    {
        TupleVar var(interp, objv[3]);
        ObjRef tupleObj;
        Kiv_Relation *relation;
        for (int pos = 0;;) {
            int selected;
            if (relvarRelation(interp, relvar, &relation) != TCL_OK) {
                failed = true;
                break;
            }
            if (pos >= Kiv_RelationCardinality(relation)) {
                break;
            }
            if (selectTuple(interp, relvar, pos, var, expr.get(), tupleObj, &selected) != TCL_OK) {
                failed = true;
                break;
            }
            if (!selected) {
                ++pos;
                continue;
            }
            int at;
            if (runDeleteTraces(interp, relvar, pos, tupleObj.get(), &relation, &at) != TCL_OK) {
                failed = true;
                break;
            }
            pos = static_cast<int>(Kiv_RelvarDeleteTuple(relvar, Kiv_RelationBegin(relation) + at) -
                                   Kiv_RelationBegin(relation));
            ++deleted;
        }
    }
    if (change.close(interp, failed) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(deleted));
    return TCL_OK;
}

int RelvarDeleteOneCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc < 3) {
        return kiv::relvarUsage(interp, objv, deleteOneUsage);
    }
    RelvarChange change(info, KIV_OPT_DELETEONE);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr || change.open(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote &note = change.note();
    kiv::RelvarKey key;
    Kiv_Relation *prepared = relvarCurrentRelation(relvar);
    Kiv_Relation *relation;
    bool failed = key.build(interp, relvar, objc - 3, objv + 3, note.get()) != TCL_OK ||
                  relvarRawRelation(interp, relvar, &relation) != TCL_OK;
    int deleted = 0;
    if (!failed && relvar->traces == nullptr) {
        // No script runs before the deletion: the one deletion whose cost
        // must not grow with the relvar. Converting the key's words leaves
        // the value as relvarForChange prepared it unless it shimmered.
        failed = relation != prepared && relvarWritable(interp, info, relvar, &relation) != TCL_OK;
        deleted = !failed && Kiv_RelvarDeleteByIdDeferred(relvar, key.idNum(), key.tuple());
    } else if (!failed) {
        Kiv_RelationIter match = Kiv_RelvarFindById(relvar, key.idNum(), key.tuple());
        if (match != Kiv_RelationEnd(relation)) {
            int at;
            failed = runDeleteTraces(interp, relvar, static_cast<int>(match - Kiv_RelationBegin(relation)), nullptr,
                                     &relation, &at) != TCL_OK;
            if (!failed) {
                Kiv_RelvarDeleteTupleDeferred(relvar, Kiv_RelationBegin(relation) + at);
                deleted = 1;
            }
        }
    }
    if (change.close(interp, failed) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(deleted));
    return TCL_OK;
}

int RelvarUpdateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 6) {
        return kiv::relvarUsage(interp, objv, updateUsage);
    }
    RelvarChange change(info, KIV_OPT_UPDATE);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr || change.open(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote &note = change.note();
    ObjRef expr(objv[4]);
    ObjRef script(objv[5]);
    OwnedRelation collected(Kiv_RelationNew(relvarCurrentRelation(relvar)->heading));
    int code = TCL_OK;
    {
        TupleVar var(interp, objv[3]);
        ObjRef tupleObj;
        Kiv_Relation *relation;
        for (int pos = 0; code == TCL_OK; ++pos) {
            int selected;
            if (relvarRelation(interp, relvar, &relation) != TCL_OK) {
                code = TCL_ERROR;
            } else if (pos >= Kiv_RelationCardinality(relation)) {
                break;
            } else if (selectTuple(interp, relvar, pos, var, expr.get(), tupleObj, &selected) != TCL_OK ||
                       (selected && relvarRelation(interp, relvar, &relation) != TCL_OK)) {
                code = TCL_ERROR;
            } else if (selected) {
                code = Kiv_RelvarObjUpdateTuple(interp, relvar, Kiv_RelationBegin(relation) + pos, script.get(),
                                                tupleObj.get(), collected.get(), note.get());
            }
        }
        // Break ends the updates; what was updated stands.
        if (code == TCL_BREAK) {
            code = TCL_OK;
        }
    }
    if (change.close(interp, code == TCL_ERROR) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(collected.release()));
    return code;
}

int RelvarUpdateOneCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 6) {
        return kiv::relvarUsage(interp, objv, updateOneUsage);
    }
    RelvarChange change(info, KIV_OPT_UPDATEONE);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    ErrorNote &note = change.note();
    ObjRef idValues(objv[4]);
    int wordCount;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(interp, idValues.get(), &wordCount, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    int pos;
    Kiv_Relation *relation;
    {
        kiv::RelvarKey key;
        if (key.build(interp, relvar, wordCount, words, note.get()) != TCL_OK ||
            relvarRawRelation(interp, relvar, &relation) != TCL_OK) {
            return TCL_ERROR;
        }
        Kiv_RelationIter match = Kiv_RelvarFindById(relvar, key.idNum(), key.tuple());
        pos = match != Kiv_RelationEnd(relation) ? static_cast<int>(match - Kiv_RelationBegin(relation)) : -1;
    }

    if (change.open(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ObjRef script(objv[5]);
    OwnedRelation collected(Kiv_RelationNew(relvarCurrentRelation(relvar)->heading));
    int code = TCL_OK;
    if (pos >= 0) {
        TupleVar var(interp, objv[3]);
        kiv::HeldTuple tuple(Kiv_RelationBegin(relvarCurrentRelation(relvar))[pos]);
        ObjRef tupleObj(Kiv_TupleObjNew(tuple.get()));
        code = var.set(tupleObj.get());
        if (code == TCL_OK) {
            code = relvarRawRelation(interp, relvar, &relation);
        }
        if (code == TCL_OK) {
            code = Kiv_RelvarObjUpdateTuple(interp, relvar,
                                            Kiv_RelationBegin(relation) + positionAfterScript(relvar, relation, pos, tuple.get()),
                                            script.get(), tupleObj.get(), collected.get(), note.get());
        }
    }
    if (change.close(interp, code == TCL_ERROR) != TCL_OK || code == TCL_ERROR) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(collected.release()));
    return code;
}

int RelvarUpdatePerCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 4) {
        return kiv::relvarUsage(interp, objv, updatePerUsage);
    }
    RelvarChange change(info, KIV_OPT_UPDATEPER);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    Kiv_Relation *value;
    if (relationFromObj(interp, objv[3], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    // The value's tuples, held apart from its object, which a trace may
    // shimmer while the loop walks them.
    OwnedRelation values(Kiv_RelationShallowCopy(value));
    Kiv_Relation *relation = relvarCurrentRelation(relvar);
    UsedIdentifiers used;
    if (checkUpdatePerHeading(interp, relation->heading, values->heading) != TCL_OK ||
        used.choose(interp, relvar, relation->heading, values->heading, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    if (change.open(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote &note = change.note();
    OwnedRelation collected(Kiv_RelationNew(relation->heading));
    bool failed = false;
    for (Kiv_RelationIter v = Kiv_RelationBegin(values.get()); v != Kiv_RelationEnd(values.get()) && !failed; ++v) {
        if (relvarRawRelation(interp, relvar, &relation) != TCL_OK) {
            failed = true;
            break;
        }
        const int pos = used.match(relvar, *v);
        if (pos < 0) {
            continue;
        }
        Kiv_Tuple *merged = mergedTuple(interp, relvar, pos, *v, used, note);
        failed = merged == nullptr ||
                 Kiv_RelvarObjTraceUpdate(interp, relvar, Kiv_RelationBegin(relation) + pos,
                                          ObjRef(Kiv_TupleObjNew(merged)).get(), collected.get(),
                                          note.get()) != TCL_OK;
    }
    if (change.close(interp, failed) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(collected.release()));
    return TCL_OK;
}

} // namespace kiv
