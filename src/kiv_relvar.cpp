// Relvar records: the registry with its relvars and transaction stack, the
// identifier indexes and the order keys that place their tuples, the tuple
// primitives that keep them in step, and the undo log. The registry owns
// the relvars, the transactions and the log; each logged change owns the
// tuple or relation that undoing it puts back.
#include "kiv_relvar.h"

#include "kiv_constraint.h"
#include "kiv_constraintcheck.h"
#include "kiv_memory.h"
#include "kiv_relationobj.h"
#include "kiv_relvarindex.h"
#include "kiv_relvartrace.h"
#include "kiv_tupleobj.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A PendingDelete left its tuple in the relation's vector (see
// Kiv_RelvarDeleteTupleDeferred).
enum class Change { Insert, Delete, PendingDelete, Update, Set };

// One change to take back. Insert needs nothing (the tuple is last when it
// is undone, under the logged key); the deletions and Update hold a
// reference on the tuple they took out and its order key, which finds the
// slot again after pending deletions were carried out; Set's
// displaced relation and keys are the newest that the relvar saved.
struct LoggedChange {
    Change kind;
    Kiv_Relvar *relvar;
    Kiv_Tuple *tuple;
    uintptr_t key;
};

using KeyVector = std::vector<uintptr_t, kiv::TclAllocator<uintptr_t>>;

} // namespace

// Every slot of a relvar's relation has an order key, ascending with the
// slots and never reused; an identifier entry holds its tuple's key, and the
// slot is found by searching the keys. So deleting a tuple changes no entry
// of any index, and the relation's own index can stay unbuilt.
struct Kiv_RelvarOrder {
    KeyVector keys;
    std::vector<KeyVector, kiv::TclAllocator<KeyVector>> saved; // with prevValues
    uintptr_t next = 0;
};

// The deletions left pending: their order keys in order of deletion (a
// deletion then reads neither the keys nor the relation's vector), and,
// once an insert or update met them, their tuples by value (a
// tupleAttrHashType table keyed on every heading position), so that one of
// an equal tuple finds them. Deletions alone never build the table.
struct Kiv_RelvarPending {
    KeyVector keys;
    Kiv_IntVector *positions = nullptr; // scratch for carrying them out
    Kiv_IntVector *attrs = nullptr;
    Tcl_HashTable values;
    bool indexed = false;  // values holds every pending tuple
};

// One log for the whole stack: each transaction keeps the log's size when
// it opened, so a level that ends well hands its changes to the enclosing
// one by doing nothing at all, and a failing one undoes back to its mark.
struct Kiv_RelvarUndoLog {
    std::vector<LoggedChange, kiv::TclAllocator<LoggedChange>> changes;
};

namespace {

inline Kiv_Relation *relationOf(Kiv_Relvar *relvar) { return kiv::relvarCurrentRelation(relvar); }

inline Kiv_RelvarId *slotsBegin(Kiv_Relvar *relvar) { return relvar->identifiers; }
inline Kiv_RelvarId *slotsEnd(Kiv_Relvar *relvar) { return relvar->identifiers + relvar->idCount; }

size_t relvarBytes(int idCnt)
{
    return offsetof(Kiv_Relvar, identifiers) + sizeof(Kiv_RelvarId) * static_cast<size_t>(idCnt);
}

// --- Identifier index entries ----------------------------------------------

inline Kiv_RelvarIdEntry *findIdEntry(Kiv_RelvarId *slot, Kiv_Tuple *probe, Kiv_IntVector *probeAttrs)
{
    return kiv::idIndexFind(&slot->idIndex, slot->idAttrs, probe, probeAttrs);
}

// The slot that holds `key`. The keys are spread nearly evenly as a rule, so
// the search starts where the key would stand if they were, and widens.
int positionOf(const KeyVector &keys, uintptr_t key)
{
    size_t size = keys.size();
    KIV_ASSERT(size > 0 && key >= keys.front() && key <= keys.back());
    uintptr_t span = keys.back() - keys.front();
    size_t guess = span == 0 ? 0 : static_cast<size_t>(static_cast<double>(key - keys.front()) / span * (size - 1));
    size_t low = guess, high = guess + 1, step = 1;
    while (low > 0 && keys[low] > key) {
        high = low;
        low = low > step ? low - step : 0;
        step *= 2;
    }
    while (high < size && keys[high - 1] < key) {
        low = high - 1;
        high = std::min(size, high + step);
        step *= 2;
    }
    auto found = std::lower_bound(keys.begin() + static_cast<long>(low), keys.begin() + static_cast<long>(high), key);
    KIV_ASSERT(found != keys.end() && *found == key);
    return static_cast<int>(found - keys.begin());
}

// Enters the tuple under `key` in every identifier index. On a clash the
// entries made are taken out again and the tuple that holds the value is
// returned; else NULL.
Kiv_Tuple *indexIds(Kiv_Relvar *relvar, Kiv_Tuple *tuple, uintptr_t key)
{
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        Kiv_RelvarIdEntry *holder = kiv::idIndexInsert(&slot->idIndex, slot->idAttrs, tuple, key);
        if (holder != nullptr) {
            Kiv_Tuple *clash = holder->tuple;
            for (Kiv_RelvarId *done = slotsBegin(relvar); done != slot; ++done) {
                kiv::idIndexErase(&done->idIndex, findIdEntry(done, tuple, done->idAttrs));
            }
            return clash;
        }
    }
    return nullptr;
}

// When the two tuples agree on every identifier, points the entries that
// find `from` at `to`, keeping their order keys (an update that keeps its
// identifier values moves nothing in the indexes), and returns true; false,
// nothing changed, otherwise.
bool retargetIdEntries(Kiv_Relvar *relvar, Kiv_Tuple *from, Kiv_Tuple *to)
{
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        if (!Kiv_TupleAttrEqual(from, slot->idAttrs, to, slot->idAttrs)) {
            return false;
        }
    }
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        // The entry's tuple may be an equal one from before a script
        // shimmered the value and it was parsed again.
        Kiv_RelvarIdEntry *entry = findIdEntry(slot, from, slot->idAttrs);
        KIV_ASSERT(entry != NULL);
        Kiv_Tuple *held = entry->tuple;
        ++to->refCount;
        entry->tuple = to;
        Kiv_TupleUnreference(held);
    }
    return true;
}

void reindexIds(Kiv_Relvar *relvar, Kiv_Tuple *tuple, uintptr_t key)
{
    Kiv_Tuple *clash = indexIds(relvar, tuple, key);
    KIV_ASSERT(clash == nullptr);
}

// Keys run out only where they are 32 bits; they are then dealt again from
// 0, at a moment when no logged change holds one.
void renumberIfNeeded(Kiv_Relvar *relvar)
{
    Kiv_RelvarOrder *order = relvar->order;
    if (order->next < UINTPTR_MAX / 2 || !relvar->info->undoLog->changes.empty()) {
        return;
    }
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        for (Kiv_RelvarIdEntry *entry = kiv::idIndexNext(&slot->idIndex, nullptr); entry != nullptr;
             entry = kiv::idIndexNext(&slot->idIndex, entry)) {
            entry->key = static_cast<uintptr_t>(positionOf(order->keys, entry->key));
        }
    }
    for (size_t i = 0; i < order->keys.size(); ++i) {
        order->keys[i] = i;
    }
    order->next = order->keys.size();
}

void noteTuple(Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code, Kiv_Tuple *tuple)
{
    if (errInfo != nullptr) {
        char *text = Kiv_TupleStringOf(tuple);
        Kiv_ErrorInfoSetError(errInfo, code, text);
        Tcl_Free(text);
    }
}

// The identifier indexes emptied and filled from relation, in vector order,
// the tuple at i under keys[i]; 0 at the first clash (IDENTITY_CONSTRAINT
// noted), leaving them partly filled. A large value misses the cache on
// every tuple and every slot it lands in: the hashes are made in one pass
// over the tuples first, so that the inserts can fetch their slots ahead.
int relvarIndexIds(Kiv_Relvar *relvar, Kiv_Relation *relation, const KeyVector &keys, Kiv_ErrorInfo *errInfo)
{
    const size_t count = static_cast<size_t>(Kiv_RelationCardinality(relation));
    const size_t idCount = static_cast<size_t>(relvar->idCount);
    kiv::Scratch<unsigned int> hashes(count * idCount);
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        kiv::idIndexFree(&slot->idIndex);
        kiv::idIndexReserve(&slot->idIndex, static_cast<int>(count));
        const size_t id = static_cast<size_t>(slot - slotsBegin(relvar));
        for (size_t i = 0; i < count; ++i) {
            hashes[i * idCount + id] = Kiv_TupleHashAttr(relation->start[i], slot->idAttrs);
        }
    }
    constexpr size_t ahead = 8;
    for (size_t i = 0; i < count; ++i) {
        Kiv_Tuple *tuple = relation->start[i];
        for (size_t id = 0; id < idCount; ++id) {
            Kiv_RelvarId *slot = relvar->identifiers + id;
            if (i + ahead < count) {
                kiv::idIndexPrefetch(&slot->idIndex, hashes[(i + ahead) * idCount + id]);
            }
            if (kiv::idIndexInsertHashed(&slot->idIndex, slot->idAttrs, tuple, keys[i], hashes[i * idCount + id]) !=
                nullptr) {
                noteTuple(errInfo, KIV_ERR_IDENTITY_CONSTRAINT, tuple);
                return 0;
            }
        }
    }
    return 1;
}

// The note for a tuple that an identifier index refused: a tuple equal to
// one of the relvar's clashes with it on every identifier.
void noteClash(Kiv_ErrorInfo *errInfo, Kiv_Tuple *given, Kiv_Tuple *stored, Kiv_Tuple *holder)
{
    if (Kiv_TupleEqualValues(stored, holder)) {
        noteTuple(errInfo, KIV_ERR_DUPLICATE_TUPLE, given);
    } else {
        noteTuple(errInfo, KIV_ERR_IDENTITY_CONSTRAINT, stored);
    }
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

inline bool hasPending(Kiv_Relvar *relvar) { return !relvar->pending->keys.empty(); }

Kiv_RelvarPending *newPending(Kiv_TupleHeading *heading)
{
    Kiv_RelvarPending *pending = new (kiv::alloc(sizeof(Kiv_RelvarPending))) Kiv_RelvarPending();
    pending->positions = Kiv_IntVectorNewEmpty(0);
    pending->attrs = Kiv_IntVectorNew(Kiv_TupleHeadingSize(heading), 0);
    Kiv_IntVectorFillConsecutive(pending->attrs, 0);
    Tcl_InitCustomHashTable(&pending->values, TCL_CUSTOM_PTR_KEYS, &tupleAttrHashType);
    return pending;
}

// No two pending tuples are equal: adding an equal one carries the
// deletions out first.
void indexPending(Kiv_RelvarPending *pending, Kiv_Tuple *tuple)
{
    Kiv_TupleAttrHashKey key = {tuple, pending->attrs};
    int isNew;
    Tcl_CreateHashEntry(&pending->values, reinterpret_cast<const char *>(&key), &isNew);
}

void deletePending(Kiv_RelvarPending *pending)
{
    Tcl_DeleteHashTable(&pending->values);
    Kiv_IntVectorDelete(pending->attrs);
    Kiv_IntVectorDelete(pending->positions);
    pending->~Kiv_RelvarPending();
    kiv::free(pending);
}

Tcl_HashEntry *pendingEntry(Kiv_RelvarPending *pending, Kiv_Tuple *tuple)
{
    Kiv_TupleAttrHashKey key = {tuple, pending->attrs};
    return Tcl_FindHashEntry(&pending->values, reinterpret_cast<const char *>(&key));
}

// An insert or update must not put a tuple equal to one whose deletion is
// pending into the vector: it would hold that value twice, and a script
// that met the value before the relvar's read trace ran (a read trace of
// its own) would have made a string that no longer parses.
void flushBeforeAdding(Kiv_Relvar *relvar, Kiv_Tuple *tuple)
{
    Kiv_RelvarPending *pending = relvar->pending;
    if (!hasPending(relvar)) {
        return;
    }
    if (!pending->indexed) {
        Kiv_RelationIter slots = relationOf(relvar)->start;
        for (uintptr_t key : pending->keys) {
            indexPending(pending, slots[positionOf(relvar->order->keys, key)]);
        }
        pending->indexed = true;
    }
    if (pendingEntry(pending, tuple) != nullptr) {
        Kiv_RelvarFlushDeletions(relvar);
    }
}

void logChange(Kiv_Relvar *relvar, Change kind, Kiv_Tuple *tuple, uintptr_t key = 0)
{
    if (tuple != nullptr) {
        ++tuple->refCount;
    }
    relvar->info->undoLog->changes.push_back(LoggedChange{kind, relvar, tuple, key});
}

// Releases what a change holds once it can no longer be undone.
void forgetChange(const LoggedChange &change)
{
    if (change.kind == Change::Set) {
        Kiv_PtrVector *saved = change.relvar->prevValues;
        Kiv_RelationUnreference(static_cast<Kiv_Relation *>(Kiv_PtrVectorBack(saved)));
        Kiv_PtrVectorPopBack(saved);
        change.relvar->order->saved.pop_back();
    }
    Kiv_TupleUnreference(change.tuple);
}

// Takes the tuple of `entry` (of identifier `found`) out of every
// identifier index and leaves it in the vector, pending. The entry gives
// the tuple and its order key, so neither the keys nor the vector are read
// unless the pending tuples are kept by value: the entry's tuple may then
// be an equal one from before a script shimmered the value, and the table
// needs the one the vector holds.
void deleteEntryDeferred(Kiv_Relvar *relvar, Kiv_RelvarId *found, Kiv_RelvarIdEntry *entry)
{
    kiv::Held<Kiv_Tuple, Kiv_TupleUnreference> tuple(entry->tuple);
    uintptr_t key = entry->key;
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        kiv::idIndexErase(&slot->idIndex, slot == found ? entry : findIdEntry(slot, tuple.get(), slot->idAttrs));
    }
    kiv::constraintsTupleChanged(relvar, tuple.get(), nullptr);
    Kiv_RelvarPending *pending = relvar->pending;
    pending->keys.push_back(key);
    if (pending->indexed) {
        indexPending(pending, relationOf(relvar)->start[positionOf(relvar->order->keys, key)]);
    }
    if (logging(relvar)) {
        logChange(relvar, Change::PendingDelete, tuple.get(), key);
    }
    Tcl_InvalidateStringRep(relvar->relObj);
}

// Takes the change back. The relvar is exactly as the change left it,
// since every later change was undone first, so none of this can fail.
void undoChange(const LoggedChange &change)
{
    Kiv_Relvar *relvar = change.relvar;
    Kiv_Relation *relation = relationOf(relvar);
    KeyVector &keys = relvar->order->keys;
    switch (change.kind) {
    case Change::Insert: {
        KIV_ASSERT(!keys.empty() && keys.back() == change.key);
        kiv::constraintsTupleChanged(relvar, relation->finish[-1], nullptr);
        Kiv_RelvarIdUnindexTuple(relvar, relation->finish[-1]);
        Kiv_RelationEraseUnindexed(relation, relation->finish - 1);
        keys.pop_back();
        break;
    }
    case Change::PendingDelete:
        // Every deletion made after this one is undone, so if it is still
        // pending it is the newest pending one; else it was carried out.
        if (hasPending(relvar) && relvar->pending->keys.back() == change.key) {
            Kiv_Tuple *restored = relation->start[positionOf(keys, change.key)];
            relvar->pending->keys.pop_back();
            if (relvar->pending->indexed) {
                Tcl_HashEntry *entry = pendingEntry(relvar->pending, restored);
                KIV_ASSERT(entry != nullptr);
                Tcl_DeleteHashEntry(entry);
            }
            reindexIds(relvar, restored, change.key);
            kiv::constraintsTupleChanged(relvar, nullptr, restored);
            break;
        }
        [[fallthrough]];
    case Change::Delete: {
        auto at = std::lower_bound(keys.begin(), keys.end(), change.key);
        KIV_ASSERT(at == keys.end() || *at != change.key);
        Kiv_RelationInsertUnindexed(relation, static_cast<int>(at - keys.begin()), change.tuple);
        keys.insert(at, change.key);
        reindexIds(relvar, change.tuple, change.key);
        kiv::constraintsTupleChanged(relvar, nullptr, change.tuple);
        break;
    }
    case Change::Update: {
        Kiv_RelationIter pos = relation->start + positionOf(keys, change.key);
        kiv::constraintsTupleChanged(relvar, *pos, change.tuple);
        Kiv_RelvarIdUnindexTuple(relvar, *pos);
        Kiv_RelationStoreUnindexed(relation, pos, change.tuple);
        reindexIds(relvar, change.tuple, change.key);
        break;
    }
    case Change::Set: {
        KIV_ASSERT(!hasPending(relvar));
        Kiv_Relation *saved = static_cast<Kiv_Relation *>(Kiv_PtrVectorBack(relvar->prevValues));
        Kiv_PtrVectorPopBack(relvar->prevValues);
        keys.swap(relvar->order->saved.back());
        relvar->order->saved.pop_back();
        int status = relvarIndexIds(relvar, saved, keys, nullptr);
        KIV_ASSERT(status != 0);
        // A handler may still hold the displaced value as an argument.
        Kiv_RelationUnreference(relation);
        installRelation(relvar, saved);
        kiv::constraintsRelationReplaced(relvar);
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

using kiv::relvarConstraintCleanup;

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
    relvar->order->~Kiv_RelvarOrder();
    kiv::free(relvar->order);
    Kiv_PtrVectorDelete(relvar->constraints);
    deletePending(relvar->pending);
    releaseTraces(relvar->traces);
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        if (slot->idAttrs != nullptr) {
            kiv::idIndexFree(&slot->idIndex);
            Kiv_IntVectorDelete(slot->idAttrs);
        }
    }
    kiv::free(relvar->name);
    kiv::free(relvar);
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
    relvar->pending = newPending(heading);
    relvar->constraints = Kiv_PtrVectorNew(0);
    relvar->idCount = idCnt;
    relvar->info = info;
    relvar->order = new (kiv::alloc(sizeof(Kiv_RelvarOrder))) Kiv_RelvarOrder();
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

int Kiv_RelvarIdIndexTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple, int position, Kiv_ErrorInfo *errInfo)
{
    KIV_ASSERT(position >= 0 && position < static_cast<int>(relvar->order->keys.size()));
    if (indexIds(relvar, tuple, relvar->order->keys[static_cast<size_t>(position)]) != nullptr) {
        noteTuple(errInfo, KIV_ERR_IDENTITY_CONSTRAINT, tuple);
        return 0;
    }
    return 1;
}

void Kiv_RelvarIdUnindexTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple)
{
    for (Kiv_RelvarId *slot = slotsBegin(relvar); slot != slotsEnd(relvar); ++slot) {
        kiv::idIndexErase(&slot->idIndex, findIdEntry(slot, tuple, slot->idAttrs));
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
    const int size = Kiv_IntVectorSize(attrs);
    for (int i = 0; i < relvar->idCount; ++i) {
        Kiv_IntVector *idAttrs = relvar->identifiers[i].idAttrs;
        if (Kiv_IntVectorSize(idAttrs) != size) {
            continue;
        }
        // The common key of one attribute needs no search.
        if (size == 1 ? *Kiv_IntVectorBegin(idAttrs) == *Kiv_IntVectorBegin(attrs)
                      : within(attrs, idAttrs) && within(idAttrs, attrs)) {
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

Kiv_RelationIter Kiv_RelvarFindByIdAttrs(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *probe, Kiv_IntVector *probeAttrs)
{
    KIV_ASSERT(idNum >= 0 && idNum < relvar->idCount);
    Kiv_Relation *relation = relationOf(relvar);
    Kiv_RelvarIdEntry *entry = findIdEntry(relvar->identifiers + idNum, probe, probeAttrs);
    if (entry == nullptr) {
        return relation->finish;
    }
    return relation->start + positionOf(relvar->order->keys, entry->key);
}

Kiv_Tuple *Kiv_RelvarFindTupleById(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *key)
{
    KIV_ASSERT(idNum >= 0 && idNum < relvar->idCount);
    KIV_ASSERT(Kiv_TupleHeadingEqual(relationOf(relvar)->heading, key->heading));
    Kiv_RelvarId *slot = relvar->identifiers + idNum;
    Kiv_RelvarIdEntry *entry = findIdEntry(slot, key, slot->idAttrs);
    return entry != nullptr ? entry->tuple : nullptr;
}

// The relation's own index is not consulted: a duplicate of one of the
// relvar's tuples clashes with it on every identifier.
int Kiv_RelvarInsertTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple, Kiv_IntVector *orderMap, Kiv_ErrorInfo *errInfo)
{
    Kiv_Relation *relation = relationOf(relvar);
    kiv::Held<Kiv_Tuple, Kiv_TupleUnreference> given(tuple);
    kiv::Held<Kiv_Tuple, Kiv_TupleUnreference> stored(orderMap ? Kiv_TupleDupOrdered(tuple, relation->heading, orderMap)
                                                               : tuple);
    flushBeforeAdding(relvar, stored.get());
    renumberIfNeeded(relvar);
    Kiv_RelvarOrder *order = relvar->order;
    Kiv_Tuple *holder = indexIds(relvar, stored.get(), order->next);
    if (holder != nullptr) {
        noteClash(errInfo, tuple, stored.get(), holder);
        return 0;
    }
    Kiv_RelationPushBackDistinct(relation, stored.get());
    order->keys.push_back(order->next++);
    if (logging(relvar)) {
        logChange(relvar, Change::Insert, nullptr, order->keys.back());
    }
    kiv::constraintsTupleChanged(relvar, nullptr, relation->finish[-1]);
    Tcl_InvalidateStringRep(relvar->relObj);
    return 1;
}

Kiv_RelationIter Kiv_RelvarDeleteTuple(Kiv_Relvar *relvar, Kiv_RelationIter iter)
{
    Kiv_Relation *relation = relationOf(relvar);
    KeyVector &keys = relvar->order->keys;
    uintptr_t key = keys[static_cast<size_t>(iter - relation->start)];
    Kiv_RelvarFlushDeletions(relvar);
    int position = positionOf(keys, key);
    iter = relation->start + position;
    kiv::Held<Kiv_Tuple, Kiv_TupleUnreference> deleted(*iter);
    Kiv_RelvarIdUnindexTuple(relvar, deleted.get());
    Kiv_RelationEraseUnindexed(relation, iter);
    keys.erase(keys.begin() + position);
    if (logging(relvar)) {
        logChange(relvar, Change::Delete, deleted.get(), key);
    }
    kiv::constraintsTupleChanged(relvar, deleted.get(), nullptr);
    Tcl_InvalidateStringRep(relvar->relObj);
    return relation->start + position;
}

void Kiv_RelvarDeleteTupleDeferred(Kiv_Relvar *relvar, Kiv_RelationIter iter)
{
    Kiv_RelvarId *slot = slotsBegin(relvar);
    deleteEntryDeferred(relvar, slot, findIdEntry(slot, *iter, slot->idAttrs));
}

int Kiv_RelvarDeleteByIdDeferred(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *key)
{
    KIV_ASSERT(idNum >= 0 && idNum < relvar->idCount);
    Kiv_RelvarId *slot = relvar->identifiers + idNum;
    Kiv_RelvarIdEntry *entry = findIdEntry(slot, key, slot->idAttrs);
    if (entry == nullptr) {
        return 0;
    }
    deleteEntryDeferred(relvar, slot, entry);
    return 1;
}

// Neither the pending deletions nor the log hold positions: the slots to
// erase are found by merging the sorted pending keys into the order keys.
void Kiv_RelvarFlushDeletions(Kiv_Relvar *relvar)
{
    if (!hasPending(relvar)) {
        return;
    }
    Kiv_RelvarPending *pending = relvar->pending;
    // The table goes first, so that the tuples are freed in vector order
    // (see dropIndex in kiv_relation.cpp).
    if (pending->indexed) {
        Tcl_DeleteHashTable(&pending->values);
        Tcl_InitCustomHashTable(&pending->values, TCL_CUSTOM_PTR_KEYS, &tupleAttrHashType);
        pending->indexed = false;
    }
    std::sort(pending->keys.begin(), pending->keys.end());
    KeyVector &keys = relvar->order->keys;
    Kiv_IntVector *positions = pending->positions;
    auto kept = keys.begin() + positionOf(keys, pending->keys.front());
    auto next = pending->keys.begin();
    for (auto key = kept; key != keys.end(); ++key) {
        if (next != pending->keys.end() && *key == *next) {
            Kiv_IntVectorPushBack(positions, static_cast<int>(key - keys.begin()));
            ++next;
        } else {
            *kept++ = *key;
        }
    }
    KIV_ASSERT(next == pending->keys.end());
    keys.erase(kept, keys.end());
    pending->keys.clear();
    Kiv_RelationEraseUnindexedAt(relationOf(relvar), positions);
    Kiv_IntVectorErase(positions, Kiv_IntVectorBegin(positions), Kiv_IntVectorEnd(positions));
    // A script that met the value before its trace could carry the
    // deletions out may have made its string.
    Tcl_InvalidateStringRep(relvar->relObj);
}

int Kiv_RelvarPendingDeletions(Kiv_Relvar *relvar)
{
    return static_cast<int>(relvar->pending->keys.size());
}

int Kiv_RelvarUpdateTuple(Kiv_Relvar *relvar, Kiv_RelationIter iter, Kiv_Tuple *newTuple, Kiv_IntVector *orderMap,
                          Kiv_ErrorInfo *errInfo)
{
    Kiv_Relation *relation = relationOf(relvar);
    uintptr_t key = relvar->order->keys[static_cast<size_t>(iter - relation->start)];
    kiv::Held<Kiv_Tuple, Kiv_TupleUnreference> old(*iter);
    // The caller's tuple is not held: on a refusal it stays the caller's.
    Kiv_Tuple *stored = orderMap ? Kiv_TupleDupOrdered(newTuple, relation->heading, orderMap) : newTuple;
    // Only carrying out pending deletions moves the tuple.
    if (hasPending(relvar)) {
        flushBeforeAdding(relvar, stored);
        iter = relation->start + positionOf(relvar->order->keys, key);
    }
    // Keeping every identifier value, the tuple can equal no other.
    if (!retargetIdEntries(relvar, old.get(), stored)) {
        Kiv_RelvarIdUnindexTuple(relvar, old.get());
        Kiv_Tuple *holder = indexIds(relvar, stored, key);
        if (holder != nullptr) {
            noteClash(errInfo, newTuple, stored, holder);
            reindexIds(relvar, old.get(), key);
            if (stored != newTuple) {
                Kiv_TupleDelete(stored);
            }
            return 0;
        }
    }
    Kiv_RelationStoreUnindexed(relation, iter, stored);
    if (logging(relvar)) {
        logChange(relvar, Change::Update, old.get(), key);
    }
    kiv::constraintsTupleChanged(relvar, old.get(), *iter);
    Tcl_InvalidateStringRep(relvar->relObj);
    return 1;
}

int Kiv_RelvarSetRelation(Kiv_Relvar *relvar, Tcl_Obj *newRelObj, Kiv_ErrorInfo *errInfo)
{
    Kiv_RelvarFlushDeletions(relvar);
    Kiv_Relation *current = relationOf(relvar);
    KIV_ASSERT(newRelObj->typePtr == &Kiv_RelationObjType);
    Kiv_Relation *value = Kiv_RelationObjGetRelation(newRelObj);
    // The value's tuples are distinct, and the relvar does without the
    // relation's own index, so they are copied over unindexed.
    kiv::OwnedIntVector orderMap(Kiv_TupleHeadingNewOrderMap(current->heading, value->heading));
    Kiv_Relation *install = Kiv_RelationNew(current->heading);
    Kiv_RelationReserve(install, Kiv_RelationCardinality(value));
    for (Kiv_RelationIter iter = value->start; iter != value->finish; ++iter) {
        Kiv_RelationPushBackDistinct(install, orderMap ? Kiv_TupleDupOrdered(*iter, install->heading, orderMap.get())
                                                       : *iter);
    }
    renumberIfNeeded(relvar);
    Kiv_RelvarOrder *order = relvar->order;
    KeyVector keys(static_cast<size_t>(Kiv_RelationCardinality(install)));
    for (uintptr_t &key : keys) {
        key = order->next++;
    }
    if (!relvarIndexIds(relvar, install, keys, errInfo)) {
        int status = relvarIndexIds(relvar, current, order->keys, nullptr);
        KIV_ASSERT(status != 0);
        Kiv_RelationDelete(install);
        return 0;
    }
    keys.swap(order->keys);
    // The object's reference on the displaced value passes to prevValues.
    if (logging(relvar)) {
        Kiv_PtrVectorPushBack(relvar->prevValues, current);
        order->saved.push_back(std::move(keys));
        logChange(relvar, Change::Set, nullptr);
    } else {
        Kiv_RelationUnreference(current);
    }
    ++install->refCount;
    installRelation(relvar, install);
    kiv::constraintsRelationReplaced(relvar);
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

void relvarInitIdIndex(Kiv_RelvarId *slot)
{
    idIndexInit(&slot->idIndex);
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
