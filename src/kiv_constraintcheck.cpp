// Incremental verdicts for associations, partitions and correlations. Each
// constraint reads as a few references (referring relvar and attributes to
// a referred-to identifier); a reference counts, per referred-to key, the
// referring tuples that carry it. A constraint that held stays held unless
// one of the tuples changed since then, or a tuple it refers to or that
// refers to it, now breaks a count; only those are looked at.
#include "kiv_constraintcheck.h"

#include "kiv_error.h"
#include "kiv_memory.h"
#include "kiv_relationobj.h"

#include <cstdint>
#include <vector>

namespace {

struct Reference {
    Kiv_Relvar *referring;
    Kiv_IntVector *referringAttrs;  // owned; lines up with referredAttrs
    Kiv_Relvar *referred;
    int id;
    Kiv_IntVector *referredAttrs;   // owned; the identifier's, ascending
    Tcl_HashTable *counts;          // the check's; shared by a partition's subs
    int toCond, toMult, rngCond;
};

struct ChangedTuple {
    Kiv_Tuple *tuple;  // one reference held
    Kiv_Relvar *relvar;
    bool added;
};

template <class T>
using Vector = std::vector<T, kiv::TclAllocator<T>>;

} // namespace

struct Kiv_ConstraintCheck {
    Vector<Reference> references;
    Vector<Tcl_HashTable *> tables;
    Vector<ChangedTuple> changed;
    bool replaced = false;
    Kiv_Correlation *complete = nullptr;  // a "-complete" correlation also compares cardinalities
};

namespace {

// Lookups never find a tuple that deleteone left pending, so they may use
// the relation as it stands; walks and counts use wholeRelationOf.
inline Kiv_Relation *relationOf(Kiv_Relvar *relvar) { return kiv::relvarCurrentRelation(relvar); }

inline Kiv_Relation *wholeRelationOf(Kiv_Relvar *relvar)
{
    Kiv_RelvarFlushDeletions(relvar);
    return relationOf(relvar);
}

Tcl_HashTable *newTable()
{
    Tcl_HashTable *table = static_cast<Tcl_HashTable *>(kiv::alloc(sizeof(Tcl_HashTable)));
    Tcl_InitCustomHashTable(table, TCL_CUSTOM_PTR_KEYS, &tupleAttrHashType);
    return table;
}

int countOf(Tcl_HashTable *counts, Kiv_Tuple *tuple, Kiv_IntVector *attrs)
{
    Kiv_TupleAttrHashKey key = {tuple, attrs};
    Tcl_HashEntry *entry = Tcl_FindHashEntry(counts, reinterpret_cast<const char *>(&key));
    return entry ? static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entry))) : 0;
}

void addCount(Tcl_HashTable *counts, Kiv_Tuple *tuple, Kiv_IntVector *attrs, int delta)
{
    Kiv_TupleAttrHashKey key = {tuple, attrs};
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(counts, reinterpret_cast<const char *>(&key), &isNew);
    intptr_t count = (isNew ? 0 : reinterpret_cast<intptr_t>(Tcl_GetHashValue(entry))) + delta;
    KIV_ASSERT(count >= 0);
    if (count == 0) {
        Tcl_DeleteHashEntry(entry);
    } else {
        Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(count));
    }
}

void countAll(Kiv_ConstraintCheck *check)
{
    for (Tcl_HashTable *table : check->tables) {
        Tcl_DeleteHashTable(table);
        Tcl_InitCustomHashTable(table, TCL_CUSTOM_PTR_KEYS, &tupleAttrHashType);
    }
    for (const Reference &ref : check->references) {
        Kiv_Relation *from = wholeRelationOf(ref.referring);
        for (Kiv_RelationIter t = Kiv_RelationBegin(from); t != Kiv_RelationEnd(from); ++t) {
            addCount(ref.counts, *t, ref.referringAttrs, 1);
        }
    }
}

void addReference(Kiv_ConstraintCheck *check, Kiv_Relvar *referring, Kiv_JoinMap *map, Kiv_Relvar *referred, int id,
                  Tcl_HashTable *counts, int toCond, int toMult, int rngCond)
{
    check->references.push_back(Reference{referring, Kiv_JoinMapGetAttr(map, 0), referred, id,
                                          Kiv_JoinMapGetAttr(map, 1), counts, toCond, toMult, rngCond});
}

Tcl_HashTable *ownTable(Kiv_ConstraintCheck *check)
{
    check->tables.push_back(newTable());
    return check->tables.back();
}

// Through the first identifier: a relvar keeps no index of whole tuples.
inline bool present(Kiv_Relvar *relvar, Kiv_Tuple *tuple)
{
    Kiv_RelationIter found = Kiv_RelvarFindById(relvar, 0, tuple);
    return found != Kiv_RelationEnd(relationOf(relvar)) && Kiv_TupleEqual(*found, tuple);
}

inline bool refersToAny(const Reference &ref, Kiv_Tuple *tuple, Kiv_IntVector *attrs)
{
    return Kiv_RelvarFindByIdAttrs(ref.referred, ref.id, tuple, attrs) != Kiv_RelationEnd(relationOf(ref.referred));
}

// A referring tuple that came must find its target, shared no more than
// allowed; one that went may have left its target without references.
bool referringHolds(const Reference &ref, const ChangedTuple &change)
{
    if (change.added && !present(ref.referring, change.tuple)) {
        return true;
    }
    if (!refersToAny(ref, change.tuple, ref.referringAttrs)) {
        return !change.added || ref.rngCond;
    }
    int count = countOf(ref.counts, change.tuple, ref.referringAttrs);
    return change.added ? (ref.toMult || count <= 1) : (ref.toCond || count >= 1);
}

// A referred-to tuple that came must be referred to as often as allowed;
// one whose key went must not leave referring tuples without a target.
bool referredHolds(const Reference &ref, const ChangedTuple &change)
{
    int count = countOf(ref.counts, change.tuple, ref.referredAttrs);
    if (change.added) {
        if (!present(ref.referred, change.tuple)) {
            return true;
        }
        return count == 0 ? ref.toCond : (count == 1 || ref.toMult);
    }
    return count == 0 || ref.rngCond || refersToAny(ref, change.tuple, ref.referredAttrs);
}

void forgetChanged(Kiv_ConstraintCheck *check)
{
    for (const ChangedTuple &change : check->changed) {
        Kiv_TupleUnreference(change.tuple);
    }
    check->changed.clear();
}

// Each constraint of the relvar once, though a reflexive one is listed twice.
template <class Visit>
void eachCheckedConstraint(Kiv_Relvar *relvar, Visit visit)
{
    Kiv_PtrVector *list = relvar->constraints;
    for (Kiv_PtrVectorIter c = Kiv_PtrVectorBegin(list); c != Kiv_PtrVectorEnd(list); ++c) {
        Kiv_Constraint *constraint = static_cast<Kiv_Constraint *>(*c);
        if (constraint->check != nullptr && Kiv_PtrVectorFind(list, constraint) == c) {
            visit(constraint->check);
        }
    }
}

void noteChanged(Kiv_ConstraintCheck *check, Kiv_Relvar *relvar, Kiv_Tuple *tuple, bool added)
{
    ++tuple->refCount;
    check->changed.push_back(ChangedTuple{tuple, relvar, added});
}

} // namespace

namespace kiv {

void constraintCheckStart(Kiv_Constraint *constraint)
{
    Kiv_ConstraintCheck *check = new (kiv::alloc(sizeof(Kiv_ConstraintCheck))) Kiv_ConstraintCheck();
    switch (constraint->type) {
    case ConstraintAssociation: {
        Kiv_Association *a = static_cast<Kiv_Association *>(constraint->detail);
        addReference(check, a->referringRelvar, a->referenceMap, a->referredToRelvar, a->refToId, ownTable(check),
                     a->refToCond, a->refToMult, a->refrngCond);
        break;
    }
    case ConstraintPartition: {
        Kiv_Partition *p = static_cast<Kiv_Partition *>(constraint->detail);
        Tcl_HashTable *counts = ownTable(check);
        for (Kiv_PtrVectorIter s = Kiv_PtrVectorBegin(p->subsetReferences);
             s != Kiv_PtrVectorEnd(p->subsetReferences); ++s) {
            Kiv_SubsetReference *ref = static_cast<Kiv_SubsetReference *>(*s);
            addReference(check, ref->subRelvar, ref->referenceMap, p->superRelvar, p->superId, counts, 0, 0, 0);
        }
        break;
    }
    case ConstraintCorrelation: {
        Kiv_Correlation *c = static_cast<Kiv_Correlation *>(constraint->detail);
        addReference(check, c->referringRelvar, c->aReferenceMap, c->aRefToRelvar, c->aRefToId, ownTable(check),
                     c->aRefToCond, c->aRefToMult, 0);
        addReference(check, c->referringRelvar, c->bReferenceMap, c->bRefToRelvar, c->bRefToId, ownTable(check),
                     c->bRefToCond, c->bRefToMult, 0);
        check->complete = c->complete ? c : nullptr;
        break;
    }
    default:
        Tcl_Panic("constraintCheckStart: unknown constraint type, %d", constraint->type);
    }
    countAll(check);
    constraint->check = check;
}

void constraintCheckRelease(Kiv_Constraint *constraint)
{
    Kiv_ConstraintCheck *check = constraint->check;
    if (check == nullptr) {
        return;
    }
    forgetChanged(check);
    for (const Reference &ref : check->references) {
        Kiv_IntVectorDelete(ref.referringAttrs);
        Kiv_IntVectorDelete(ref.referredAttrs);
    }
    for (Tcl_HashTable *table : check->tables) {
        Tcl_DeleteHashTable(table);
        kiv::free(table);
    }
    check->~Kiv_ConstraintCheck();
    kiv::free(check);
    constraint->check = nullptr;
}

void constraintsTupleChanged(Kiv_Relvar *relvar, Kiv_Tuple *removed, Kiv_Tuple *added)
{
    eachCheckedConstraint(relvar, [relvar, removed, added](Kiv_ConstraintCheck *check) {
        if (check->replaced) {
            return;  // recounted when the constraint next holds
        }
        for (const Reference &ref : check->references) {
            if (ref.referring == relvar) {
                if (removed != nullptr) {
                    addCount(ref.counts, removed, ref.referringAttrs, -1);
                }
                if (added != nullptr) {
                    addCount(ref.counts, added, ref.referringAttrs, 1);
                }
            }
        }
        if (removed != nullptr) {
            noteChanged(check, relvar, removed, false);
        }
        if (added != nullptr) {
            noteChanged(check, relvar, added, true);
        }
    });
}

void constraintsRelationReplaced(Kiv_Relvar *relvar)
{
    // Counting again now could meet another relvar's value shimmered by a
    // script; the next settling point, where every value is a relation, does.
    eachCheckedConstraint(relvar, [](Kiv_ConstraintCheck *check) {
        forgetChanged(check);
        check->replaced = true;
    });
}

int constraintChangesHold(Kiv_Constraint *constraint)
{
    Kiv_ConstraintCheck *check = constraint->check;
    if (check == nullptr || check->replaced) {
        return -1;
    }
    for (const ChangedTuple &change : check->changed) {
        for (const Reference &ref : check->references) {
            if ((ref.referring == change.relvar && !referringHolds(ref, change)) ||
                (ref.referred == change.relvar && !referredHolds(ref, change))) {
                return 0;
            }
        }
    }
    if (check->complete != nullptr && !check->changed.empty()) {
        Kiv_Correlation *c = check->complete;
        long product = static_cast<long>(Kiv_RelationCardinality(wholeRelationOf(c->aRefToRelvar))) *
                       Kiv_RelationCardinality(wholeRelationOf(c->bRefToRelvar));
        if (Kiv_RelationCardinality(wholeRelationOf(c->referringRelvar)) != product) {
            return 0;
        }
    }
    return 1;
}

void constraintChangesSettled(Kiv_Constraint *constraint)
{
    Kiv_ConstraintCheck *check = constraint->check;
    if (check != nullptr) {
        forgetChanged(check);
        if (check->replaced) {
            countAll(check);
            check->replaced = false;
        }
    }
}

} // namespace kiv
