// Relvar records: the registry with its relvars and transaction stack, the
// identifier indexes, the tuple primitives that keep them in step, and the
// undo log. The registry owns the relvars, the transactions and the log;
// each logged change owns the tuple or relation that undoing it puts back.
#include "kiv_relvar.h"

#include "kiv_memory.h"
#include "kiv_relationobj.h"
#include "kiv_relvartrace.h"
#include "kiv_tupleobj.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace {

// A PendingDelete left its tuple in the relation's vector; carrying the
// pending deletions out makes it a Delete.
enum class Change { Insert, Delete, PendingDelete, Update, Set };

// One change to take back. Insert needs nothing (the tuple is last when it
// is undone); the deletions and Update hold a reference on the tuple that
// stood at `position`; Set's displaced relation is the newest of the
// relvar's prevValues. Positions count the tuples of the relation's vector
// as the change left it, pending deletions among them.
struct LoggedChange {
    Change kind;
    int position;
    Kiv_Relvar *relvar;
    Kiv_Tuple *tuple;
};

} // namespace

// One log for the whole stack: each transaction keeps the log's size when
// it opened, so a level that ends well hands its changes to the enclosing
// one by doing nothing at all, and a failing one undoes back to its mark.
struct Kiv_RelvarUndoLog {
    std::vector<LoggedChange, kiv::TclAllocator<LoggedChange>> changes;
};

namespace {

inline Kiv_Relation *relationOf(Kiv_Relvar *relvar)
{
    KIV_ASSERT(relvar->relObj->typePtr == &Kiv_RelationObjType);
    return Kiv_RelationObjGetRelation(relvar->relObj);
}

inline Kiv_RelvarId *slotsBegin(Kiv_Relvar *relvar) { return relvar->identifiers; }
inline Kiv_RelvarId *slotsEnd(Kiv_Relvar *relvar) { return relvar->identifiers + relvar->idCount; }

size_t relvarBytes(int idCnt)
{
    return offsetof(Kiv_Relvar, identifiers) + sizeof(Kiv_RelvarId) * static_cast<size_t>(idCnt);
}

Tcl_HashEntry *findIdEntry(Kiv_RelvarId *slot, Kiv_Tuple *tuple, Kiv_IntVector *attrs)
{
    Kiv_TupleAttrHashKey key = {tuple, attrs};
    return Tcl_FindHashEntry(&slot->idIndex, reinterpret_cast<const char *>(&key));
}

// Each identifier entry's value is the position its tuple had when it was
// indexed, or -1: a lookup that finds the tuple still there needs no probe
// of the relation's own index, which hashes the whole tuple (and which a
// value installed by relvar set may not have built yet).
inline int positionHint(Tcl_HashEntry *entry)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entry)));
}

inline void setPositionHint(Tcl_HashEntry *entry, int position)
{
    Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(static_cast<intptr_t>(position)));
}

// Kiv_RelvarIdIndexTuple for a tuple known to stand at `position` (or -1).
int indexIdsAt(Kiv_Relvar *relvar, Kiv_Tuple *tuple, int position, Kiv_ErrorInfo *errInfo);

void noteTuple(Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code, Kiv_Tuple *tuple)
{
    if (errInfo != nullptr) {
        char *text = Kiv_TupleStringOf(tuple);
        Kiv_ErrorInfoSetError(errInfo, code, text);
        Tcl_Free(text);
    }
}

// The identifier indexes emptied and filled from relation, in vector order;
// 0 at the first clash, leaving them partly filled.
int relvarIndexIds(Kiv_Relvar *relvar, Kiv_Relation *relation, Kiv_ErrorInfo *errInfo)
{
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        Tcl_DeleteHashTable(&slot->idIndex);
        kiv::relvarInitIdIndex(slot);
    }
    for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter) {
        if (!indexIdsAt(relvar, *iter, static_cast<int>(iter - relation->start), errInfo)) {
            return 0;
        }
    }
    return 1;
}

// Makes relation the internal form of relObj in place of the one before,
// whose reference the caller has taken over or dropped; the caller's
// reference on `relation` passes to the object.
void installRelation(Kiv_Relvar *relvar, Kiv_Relation *relation)
{
    relvar->relObj->internalRep.otherValuePtr = relation;
    relvar->relObj->typePtr = &Kiv_RelationObjType;
    Tcl_InvalidateStringRep(relvar->relObj);
}

inline bool logging(Kiv_Relvar *relvar) { return Kiv_PtrVectorSize(relvar->info->transactions) > 0; }

inline bool hasPending(Kiv_Relvar *relvar) { return Kiv_IntVectorSize(relvar->pendingDeletes) > 0; }

// A set of positions below a bound that counts its members below a position
// in logarithmic time (a Fenwick tree).
class PositionSet {
public:
    explicit PositionSet(int bound) : counts_(static_cast<size_t>(bound) + 1, 0) {}
    void add(int position, int delta)
    {
        for (size_t i = static_cast<size_t>(position) + 1; i < counts_.size(); i += i & (~i + 1)) {
            counts_[i] += delta;
        }
    }
    // Any position; members are below the bound.
    int countBelow(int position) const
    {
        int count = 0;
        for (size_t i = std::min(static_cast<size_t>(position), counts_.size() - 1); i > 0; i -= i & (~i + 1)) {
            count += counts_[i];
        }
        return count;
    }

private:
    std::vector<int, kiv::TclAllocator<int>> counts_;
};

// Gives the relvar's logged changes the positions they have once the
// pending deletions are carried out. When a change is undone, the deletions
// made after it are undone already, so it moves down by the pending
// deletions made before it at lower positions: walking the log from the
// newest change, each pending deletion met leaves the set for the changes
// older than it. Changes before the relvar's newest Set count positions in
// the value it displaced and stay.
void renumberLoggedChanges(Kiv_Relvar *relvar, int cardinality)
{
    auto &changes = relvar->info->undoLog->changes;
    std::optional<PositionSet> before;
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        if (change->relvar != relvar) {
            continue;
        }
        if (change->kind == Change::Set) {
            break;
        }
        if (!before) {
            before.emplace(cardinality);
            for (Kiv_IntVectorIter p = Kiv_IntVectorBegin(relvar->pendingDeletes);
                 p != Kiv_IntVectorEnd(relvar->pendingDeletes); ++p) {
                before->add(*p, 1);
            }
        }
        if (change->kind == Change::PendingDelete) {
            before->add(change->position, -1);
            change->kind = Change::Delete;
        }
        change->position -= before->countBelow(change->position);
    }
}

// The position that the tuple at `position` (not pending itself) takes once
// the pending deletions are carried out.
int positionAfterFlush(Kiv_Relvar *relvar, int position)
{
    int before = 0;
    for (Kiv_IntVectorIter p = Kiv_IntVectorBegin(relvar->pendingDeletes); p != Kiv_IntVectorEnd(relvar->pendingDeletes);
         ++p) {
        before += *p < position;
    }
    return position - before;
}

// A tuple refused as equal to one of the relation's may equal a tuple whose
// deletion is pending: true, with the deletions carried out, if there were
// any, so that the caller tries once more.
bool flushedForRetry(Kiv_Relvar *relvar)
{
    if (!hasPending(relvar)) {
        return false;
    }
    Kiv_RelvarFlushDeletions(relvar);
    return true;
}

void logChange(Kiv_Relvar *relvar, Change kind, int position, Kiv_Tuple *tuple)
{
    if (tuple != nullptr) {
        ++tuple->refCount;
    }
    relvar->info->undoLog->changes.push_back(LoggedChange{kind, position, relvar, tuple});
}

// Releases what a change holds once it can no longer be undone.
void forgetChange(const LoggedChange &change)
{
    if (change.kind == Change::Set) {
        Kiv_PtrVector *saved = change.relvar->prevValues;
        Kiv_RelationUnreference(static_cast<Kiv_Relation *>(Kiv_PtrVectorBack(saved)));
        Kiv_PtrVectorPopBack(saved);
    }
    Kiv_TupleUnreference(change.tuple);
}

// Takes the change back. The relvar is exactly as the change left it,
// since every later change was undone first, so none of this can fail.
void undoChange(const LoggedChange &change)
{
    Kiv_Relvar *relvar = change.relvar;
    Kiv_Relation *relation = relationOf(relvar);
    switch (change.kind) {
    case Change::Insert: {
        KIV_ASSERT(change.position == Kiv_RelationCardinality(relation) - 1);
        Kiv_RelvarIdUnindexTuple(relvar, relation->finish[-1]);
        Kiv_RelationErase(relation, relation->finish - 1, relation->finish);
        break;
    }
    case Change::Delete: {
        int inserted = Kiv_RelationInsertAt(relation, change.position, change.tuple);
        KIV_ASSERT(inserted);
        int indexed = indexIdsAt(relvar, change.tuple, change.position, nullptr);
        KIV_ASSERT(indexed);
        break;
    }
    case Change::PendingDelete: {
        // Every deletion made after this one is undone, so it is the newest
        // pending one.
        KIV_ASSERT(Kiv_IntVectorBack(relvar->pendingDeletes) == change.position);
        Kiv_IntVectorPopBack(relvar->pendingDeletes);
        int indexed = indexIdsAt(relvar, relation->start[change.position], change.position, nullptr);
        KIV_ASSERT(indexed);
        break;
    }
    case Change::Update: {
        Kiv_RelationIter pos = relation->start + change.position;
        Kiv_RelvarIdUnindexTuple(relvar, *pos);
        int replaced = Kiv_RelationUpdate(relation, pos, change.tuple, nullptr);
        KIV_ASSERT(replaced);
        int indexed = indexIdsAt(relvar, change.tuple, change.position, nullptr);
        KIV_ASSERT(indexed);
        break;
    }
    case Change::Set: {
        KIV_ASSERT(!hasPending(relvar));
        Kiv_Relation *saved = static_cast<Kiv_Relation *>(Kiv_PtrVectorBack(relvar->prevValues));
        Kiv_PtrVectorPopBack(relvar->prevValues);
        int status = relvarIndexIds(relvar, saved, nullptr);
        KIV_ASSERT(status != 0);
        // A handler may still hold the displaced value as an argument.
        Kiv_RelationUnreference(relation);
        installRelation(relvar, saved);
        return;
    }
    }
    Kiv_TupleUnreference(change.tuple);
    Tcl_InvalidateStringRep(relvar->relObj);
}

Kiv_RelvarTransaction *newTransaction(Kiv_RelvarInfo *info, int singleCommand)
{
    Kiv_RelvarTransaction *trans = info->spareTransaction;
    if (trans != nullptr) {
        info->spareTransaction = nullptr;
    } else {
        trans = static_cast<Kiv_RelvarTransaction *>(kiv::alloc(sizeof(Kiv_RelvarTransaction)));
        trans->modifiedRelvars = Kiv_PtrVectorNew(1);
    }
    trans->singleCommand = singleCommand;
    trans->origin = singleCommand ? KIV_TRANS_IMPLICIT : KIV_TRANS_BEGIN;
    trans->bracketDepth = info->bracketDepth;
    trans->undoMark = Kiv_RelvarUndoMark(info);
    return trans;
}

void deleteTransaction(Kiv_RelvarTransaction *trans)
{
    Kiv_PtrVectorDelete(trans->modifiedRelvars);
    kiv::free(trans);
}

// The constraints issue gives constraints their records; no relvar holds
// one yet, so there is nothing of a constraint to release.
void relvarConstraintCleanup(Kiv_Constraint *) {}

void releaseTraces(Kiv_RelvarTrace *trace)
{
    while (trace != nullptr) {
        Kiv_RelvarTrace *next = trace->next;
        kiv::relvarTraceCleanup(trace);
        trace = next;
    }
}

void relvarCleanup(Kiv_Relvar *relvar)
{
    // A script may have shimmered the value; its reference goes all the same.
    if (relvar->relObj != nullptr) {
        Tcl_DecrRefCount(relvar->relObj);
    }
    while (Kiv_PtrVectorSize(relvar->prevValues) > 0) {
        Kiv_RelationUnreference(static_cast<Kiv_Relation *>(Kiv_PtrVectorBack(relvar->prevValues)));
        Kiv_PtrVectorPopBack(relvar->prevValues);
    }
    Kiv_PtrVectorDelete(relvar->prevValues);
    Kiv_PtrVectorDelete(relvar->constraints);
    Kiv_IntVectorDelete(relvar->pendingDeletes);
    releaseTraces(relvar->traces);
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        if (slot->idAttrs != nullptr) {
            Tcl_DeleteHashTable(&slot->idIndex);
            Kiv_IntVectorDelete(slot->idAttrs);
        }
    }
    kiv::free(relvar->name);
    kiv::free(relvar);
}

int indexIdsAt(Kiv_Relvar *relvar, Kiv_Tuple *tuple, int position, Kiv_ErrorInfo *errInfo)
{
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        Kiv_TupleAttrHashKey key = {tuple, slot->idAttrs};
        int isNew;
        Tcl_HashEntry *entry = Tcl_CreateHashEntry(&slot->idIndex, reinterpret_cast<const char *>(&key), &isNew);
        if (!isNew) {
            for (Kiv_RelvarId *done = slotsBegin(relvar); done != slot; ++done) {
                Tcl_DeleteHashEntry(findIdEntry(done, tuple, done->idAttrs));
            }
            noteTuple(errInfo, KIV_ERR_IDENTITY_CONSTRAINT, tuple);
            return 0;
        }
        setPositionHint(entry, position);
    }
    return 1;
}

} // namespace

extern "C" {

Kiv_RelvarInfo *Kiv_RelvarNewInfo(const char *keyName, Tcl_Interp *interp)
{
    Kiv_RelvarInfo *info = static_cast<Kiv_RelvarInfo *>(kiv::alloc(sizeof(Kiv_RelvarInfo)));
    std::memset(info, 0, sizeof(*info));
    info->transactions = Kiv_PtrVectorNew(1);
    Tcl_InitHashTable(&info->relvarTable, TCL_STRING_KEYS);
    Tcl_InitHashTable(&info->constraintTable, TCL_STRING_KEYS);
    info->undoLog = new (kiv::alloc(sizeof(Kiv_RelvarUndoLog))) Kiv_RelvarUndoLog();
    info->interp = interp;
    Tcl_SetAssocData(interp, keyName, Kiv_RelvarDeleteInfo, info);
    return info;
}

void Kiv_RelvarDeleteInfo(ClientData clientData, Tcl_Interp *)
{
    Kiv_RelvarInfo *info = static_cast<Kiv_RelvarInfo *>(clientData);
    // Nothing is restored: the logged changes only give back what they hold,
    // before the relvars whose prevValues they name go.
    auto &changes = info->undoLog->changes;
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        Kiv_TupleUnreference(change->tuple);
    }
    info->undoLog->~Kiv_RelvarUndoLog();
    kiv::free(info->undoLog);
    for (Kiv_PtrVectorIter iter = Kiv_PtrVectorBegin(info->transactions); iter != Kiv_PtrVectorEnd(info->transactions);
         ++iter) {
        deleteTransaction(static_cast<Kiv_RelvarTransaction *>(*iter));
    }
    Kiv_PtrVectorDelete(info->transactions);
    if (info->spareTransaction != nullptr) {
        deleteTransaction(info->spareTransaction);
    }

    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&info->relvarTable, &search); entry != nullptr;
         entry = Tcl_NextHashEntry(&search)) {
        relvarCleanup(static_cast<Kiv_Relvar *>(Tcl_GetHashValue(entry)));
    }
    Tcl_DeleteHashTable(&info->relvarTable);
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&info->constraintTable, &search); entry != nullptr;
         entry = Tcl_NextHashEntry(&search)) {
        relvarConstraintCleanup(static_cast<Kiv_Constraint *>(Tcl_GetHashValue(entry)));
    }
    Tcl_DeleteHashTable(&info->constraintTable);
    releaseTraces(info->evalTraces);
    kiv::free(info);
}

Kiv_Relvar *Kiv_RelvarFind(Kiv_RelvarInfo *info, const char *name)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&info->relvarTable, name);
    return entry ? static_cast<Kiv_Relvar *>(Tcl_GetHashValue(entry)) : nullptr;
}

Kiv_Relvar *Kiv_RelvarNew(Kiv_RelvarInfo *info, const char *name, Kiv_TupleHeading *heading, int idCnt)
{
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&info->relvarTable, name, &isNew);
    if (!isNew) {
        return nullptr;
    }
    KIV_ASSERT(idCnt >= 1);
    Kiv_Relvar *relvar = static_cast<Kiv_Relvar *>(kiv::alloc(relvarBytes(idCnt)));
    std::memset(static_cast<void *>(relvar), 0, relvarBytes(idCnt));
    size_t length = std::strlen(name) + 1;
    relvar->name = static_cast<char *>(kiv::alloc(length));
    std::memcpy(relvar->name, name, length);
    relvar->relObj = Kiv_RelationObjNew(Kiv_RelationNew(heading));
    Tcl_IncrRefCount(relvar->relObj);
    relvar->prevValues = Kiv_PtrVectorNew(1);
    relvar->constraints = Kiv_PtrVectorNew(0);
    relvar->pendingDeletes = Kiv_IntVectorNewEmpty(0);
    relvar->idCount = idCnt;
    relvar->info = info;
    Tcl_SetHashValue(entry, relvar);
    return relvar;
}

void Kiv_RelvarDelete(Kiv_RelvarInfo *info, Kiv_Relvar *relvar)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&info->relvarTable, relvar->name);
    KIV_ASSERT(entry != NULL);
    Tcl_DeleteHashEntry(entry);
    relvarCleanup(relvar);
}

int Kiv_RelvarIdIndexTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple, Kiv_ErrorInfo *errInfo)
{
    return indexIdsAt(relvar, tuple, -1, errInfo);
}

void Kiv_RelvarIdUnindexTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple)
{
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        Tcl_HashEntry *entry = findIdEntry(slot, tuple, slot->idAttrs);
        KIV_ASSERT(entry != NULL);
        Tcl_DeleteHashEntry(entry);
    }
}

// Every lookup by identifier asks this, so it compares in place rather
// than sorting a copy: equal sizes and containment both ways make the same
// set, also when attrs names a position twice.
int Kiv_RelvarFindIdentifier(Kiv_Relvar *relvar, Kiv_IntVector *attrs)
{
    auto within = [](const Kiv_IntVector *v1, const Kiv_IntVector *v2) {
        for (Kiv_IntVectorIter p = Kiv_IntVectorBegin(v1); p != Kiv_IntVectorEnd(v1); ++p) {
            if (Kiv_IntVectorFind(v2, *p) == Kiv_IntVectorEnd(v2)) {
                return false;
            }
        }
        return true;
    };
    for (int i = 0; i < relvar->idCount; ++i) {
        Kiv_IntVector *idAttrs = relvar->identifiers[i].idAttrs;
        if (Kiv_IntVectorSize(idAttrs) == Kiv_IntVectorSize(attrs) && within(attrs, idAttrs) &&
            within(idAttrs, attrs)) {
            return i;
        }
    }
    return -1;
}

Kiv_RelationIter Kiv_RelvarFindById(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *key)
{
    KIV_ASSERT(idNum < relvar->idCount);
    KIV_ASSERT(Kiv_TupleHeadingEqual(relationOf(relvar)->heading, key->heading));
    return Kiv_RelvarFindByIdAttrs(relvar, idNum, key, relvar->identifiers[idNum].idAttrs);
}

// The entry's key tuple is a tuple of the relvar by value; the relation's
// own index gives its position.
Kiv_RelationIter Kiv_RelvarFindByIdAttrs(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *probe, Kiv_IntVector *probeAttrs)
{
    KIV_ASSERT(idNum >= 0 && idNum < relvar->idCount);
    Kiv_Relation *relation = relationOf(relvar);
    Kiv_RelvarId *slot = relvar->identifiers + idNum;
    Tcl_HashEntry *entry = findIdEntry(slot, probe, probeAttrs);
    if (entry == nullptr) {
        return relation->finish;
    }
    Kiv_TupleAttrHashKey *key = reinterpret_cast<Kiv_TupleAttrHashKey *>(Tcl_GetHashKey(&slot->idIndex, entry));
    int hint = positionHint(entry);
    if (hint >= 0 && hint < Kiv_RelationCardinality(relation) && relation->start[hint] == key->tuple) {
        return relation->start + hint;
    }
    Kiv_RelationIter found = Kiv_RelationFind(relation, key->tuple, nullptr);
    KIV_ASSERT(found != relation->finish);
    setPositionHint(entry, static_cast<int>(found - relation->start));
    return found;
}

int Kiv_RelvarInsertTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple, Kiv_IntVector *orderMap, Kiv_ErrorInfo *errInfo)
{
    Kiv_Relation *relation = relationOf(relvar);
    kiv::Held<Kiv_Tuple, Kiv_TupleUnreference> hold(tuple);
    if (!Kiv_RelationPushBack(relation, tuple, orderMap) &&
        !(flushedForRetry(relvar) && Kiv_RelationPushBack(relation, tuple, orderMap))) {
        noteTuple(errInfo, KIV_ERR_DUPLICATE_TUPLE, tuple);
        return 0;
    }
    if (!indexIdsAt(relvar, relation->finish[-1], Kiv_RelationCardinality(relation) - 1, errInfo)) {
        Kiv_RelationErase(relation, relation->finish - 1, relation->finish);
        return 0;
    }
    if (logging(relvar)) {
        logChange(relvar, Change::Insert, Kiv_RelationCardinality(relation) - 1, nullptr);
    }
    Tcl_InvalidateStringRep(relvar->relObj);
    return 1;
}

Kiv_RelationIter Kiv_RelvarDeleteTuple(Kiv_Relvar *relvar, Kiv_RelationIter iter)
{
    Kiv_Relation *relation = relationOf(relvar);
    int position = positionAfterFlush(relvar, static_cast<int>(iter - relation->start));
    Kiv_RelvarFlushDeletions(relvar);
    kiv::Held<Kiv_Tuple, Kiv_TupleUnreference> deleted(relation->start[position]);
    Kiv_RelvarIdUnindexTuple(relvar, deleted.get());
    Kiv_RelationErase(relation, relation->start + position, relation->start + position + 1);
    if (logging(relvar)) {
        logChange(relvar, Change::Delete, position, deleted.get());
    }
    Tcl_InvalidateStringRep(relvar->relObj);
    return relation->start + position;
}

void Kiv_RelvarDeleteTupleDeferred(Kiv_Relvar *relvar, Kiv_RelationIter iter)
{
    Kiv_Relation *relation = relationOf(relvar);
    int position = static_cast<int>(iter - relation->start);
    Kiv_RelvarIdUnindexTuple(relvar, *iter);
    Kiv_IntVectorPushBack(relvar->pendingDeletes, position);
    if (logging(relvar)) {
        logChange(relvar, Change::PendingDelete, position, *iter);
    }
    Tcl_InvalidateStringRep(relvar->relObj);
}

void Kiv_RelvarFlushDeletions(Kiv_Relvar *relvar)
{
    if (!hasPending(relvar)) {
        return;
    }
    Kiv_IntVector *pending = relvar->pendingDeletes;
    Kiv_Relation *relation = relationOf(relvar);
    renumberLoggedChanges(relvar, Kiv_RelationCardinality(relation));
    Kiv_IntVectorSort(pending);
    Kiv_RelationEraseAt(relation, pending);
    Kiv_IntVectorErase(pending, Kiv_IntVectorBegin(pending), Kiv_IntVectorEnd(pending));
    // A script that met the value before its trace could carry the
    // deletions out may have made its string.
    Tcl_InvalidateStringRep(relvar->relObj);
}

int Kiv_RelvarUpdateTuple(Kiv_Relvar *relvar, Kiv_RelationIter iter, Kiv_Tuple *newTuple, Kiv_IntVector *orderMap,
                          Kiv_ErrorInfo *errInfo)
{
    Kiv_Relation *relation = relationOf(relvar);
    int position = static_cast<int>(iter - relation->start);
    kiv::Held<Kiv_Tuple, Kiv_TupleUnreference> old(*iter);
    Kiv_RelvarIdUnindexTuple(relvar, old.get());
    if (!Kiv_RelationUpdate(relation, iter, newTuple, orderMap)) {
        bool retried = false;
        if (hasPending(relvar)) {
            position = positionAfterFlush(relvar, position);
            Kiv_RelvarFlushDeletions(relvar);
            retried = Kiv_RelationUpdate(relation, relation->start + position, newTuple, orderMap);
        }
        if (!retried) {
            int reindexed = indexIdsAt(relvar, old.get(), position, nullptr);
            KIV_ASSERT(reindexed);
            noteTuple(errInfo, KIV_ERR_DUPLICATE_TUPLE, newTuple);
            return 0;
        }
    }
    Kiv_RelationIter pos = relation->start + position;
    if (!indexIdsAt(relvar, *pos, position, errInfo)) {
        int restored = Kiv_RelationUpdate(relation, pos, old.get(), nullptr);
        KIV_ASSERT(restored);
        int reindexed = indexIdsAt(relvar, old.get(), position, nullptr);
        KIV_ASSERT(reindexed);
        return 0;
    }
    if (logging(relvar)) {
        logChange(relvar, Change::Update, position, old.get());
    }
    Tcl_InvalidateStringRep(relvar->relObj);
    return 1;
}

int Kiv_RelvarSetRelation(Kiv_Relvar *relvar, Tcl_Obj *newRelObj, Kiv_ErrorInfo *errInfo)
{
    Kiv_RelvarFlushDeletions(relvar);
    Kiv_Relation *current = relationOf(relvar);
    KIV_ASSERT(newRelObj->typePtr == &Kiv_RelationObjType);
    Kiv_Relation *value = Kiv_RelationObjGetRelation(newRelObj);
    Kiv_IntVector *orderMap = Kiv_TupleHeadingNewOrderMap(current->heading, value->heading);
    // Copying a value that its other holders may drop at once would cost
    // a tuple index built for nothing: the copy waits for the next change.
    kiv::OwnedRelation reordered;
    if (orderMap != nullptr) {
        reordered.reset(Kiv_RelationNew(current->heading));
        Kiv_RelationUnionCopy(value->start, value->finish, reordered.get(), orderMap);
        Kiv_IntVectorDelete(orderMap);
    }
    Kiv_Relation *install = reordered ? reordered.get() : value;
    if (!relvarIndexIds(relvar, install, errInfo)) {
        int status = relvarIndexIds(relvar, current, nullptr);
        KIV_ASSERT(status != 0);
        return 0;
    }
    // Taken before the displaced value's reference goes: it may be the same.
    ++install->refCount;
    reordered.release();
    // The object's reference on the displaced value passes to prevValues.
    if (logging(relvar)) {
        Kiv_PtrVectorPushBack(relvar->prevValues, current);
        logChange(relvar, Change::Set, 0, nullptr);
    } else {
        Kiv_RelationUnreference(current);
    }
    installRelation(relvar, install);
    return 1;
}

int Kiv_RelvarIsTransOnGoing(Kiv_RelvarInfo *info)
{
    return Kiv_PtrVectorSize(info->transactions) > 0;
}

Kiv_RelvarTransaction *Kiv_RelvarStartTransaction(Kiv_RelvarInfo *info, int singleCommand)
{
    Kiv_RelvarTransaction *trans = newTransaction(info, singleCommand);
    Kiv_PtrVectorPushBack(info->transactions, trans);
    return trans;
}

int Kiv_RelvarTransModifiedRelvar(Kiv_RelvarInfo *info, Kiv_Relvar *relvar)
{
    KIV_ASSERT(Kiv_PtrVectorSize(info->transactions) > 0);
    Kiv_RelvarTransaction *trans = static_cast<Kiv_RelvarTransaction *>(Kiv_PtrVectorBack(info->transactions));
    return Kiv_PtrVectorSetAdd(trans->modifiedRelvars, relvar);
}

int Kiv_RelvarStartCommand(Kiv_RelvarInfo *info, Kiv_Relvar *relvar)
{
    if (Kiv_PtrVectorSize(info->transactions) == 0) {
        Kiv_RelvarStartTransaction(info, 1);
    } else if (static_cast<Kiv_RelvarTransaction *>(Kiv_PtrVectorBack(info->transactions))->singleCommand) {
        return 0;
    }
    Kiv_RelvarTransModifiedRelvar(info, relvar);
    return 1;
}

int Kiv_RelvarUndoMark(Kiv_RelvarInfo *info)
{
    return static_cast<int>(info->undoLog->changes.size());
}

int Kiv_RelvarBracketDepth(Kiv_RelvarInfo *info)
{
    return info->bracketDepth;
}

} // extern "C"

namespace kiv {

// Each lookup by identifier walks its bucket's chain, an entry and its key
// tuple a cache miss each in a large relvar, so the table grows at one entry
// per bucket as the relation's own index does rather than Tcl's three (Tcl
// multiplies the threshold along with the bucket count).
void relvarInitIdIndex(Kiv_RelvarId *slot)
{
    Tcl_InitCustomHashTable(&slot->idIndex, TCL_CUSTOM_PTR_KEYS, &tupleAttrHashType);
    slot->idIndex.rebuildSize = slot->idIndex.numBuckets;
}

void relvarPopTransaction(Kiv_RelvarInfo *info)
{
    Kiv_RelvarTransaction *trans = static_cast<Kiv_RelvarTransaction *>(Kiv_PtrVectorBack(info->transactions));
    Kiv_PtrVectorPopBack(info->transactions);
    if (info->spareTransaction != nullptr) {
        deleteTransaction(trans);
        return;
    }
    Kiv_PtrVector *modified = trans->modifiedRelvars;
    Kiv_PtrVectorErase(modified, Kiv_PtrVectorBegin(modified), Kiv_PtrVectorEnd(modified));
    info->spareTransaction = trans;
}

Kiv_Relvar *relvarNewestChange(Kiv_RelvarInfo *info)
{
    auto &changes = info->undoLog->changes;
    return changes.empty() ? nullptr : changes.back().relvar;
}

void relvarUndoNewest(Kiv_RelvarInfo *info)
{
    auto &changes = info->undoLog->changes;
    KIV_ASSERT(!changes.empty());
    LoggedChange change = changes.back();
    changes.pop_back();
    undoChange(change);
}

void relvarForgetChanges(Kiv_RelvarInfo *info, int mark)
{
    auto &changes = info->undoLog->changes;
    while (static_cast<int>(changes.size()) > mark) {
        forgetChange(changes.back());
        changes.pop_back();
    }
}

int relvarRelation(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_Relation **relation)
{
    if (relvarRawRelation(interp, relvar, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_RelvarFlushDeletions(relvar);
    return TCL_OK;
}

// A shimmered value's string was made from the relation with its pending
// deletions in place, so the relation parsed from it keeps their positions.
int relvarRawRelation(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_Relation **relation)
{
    return relationFromObj(interp, relvar->relObj, relation);
}

} // namespace kiv
