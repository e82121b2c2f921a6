// Constraint records and the evaluation of the declarative kinds. The
// registry's constraint table owns every constraint; relvars list the
// constraints that name them without owning them. Evaluation reads whole
// relvars through their identifier indexes and words every offender.
#include "kiv_constraint.h"

#include "kiv_constraintcheck.h"
#include "kiv_error.h"
#include "kiv_memory.h"
#include "kiv_relationobj.h"
#include "kiv_tupleobj.h"

#include <cstring>

namespace kiv {

// Columns are the text, the conditional flag (zero matches allowed) and the multiple flag (more
// than one allowed), so "?" is 1, 0: none or one. The flag pairs must agree with condMultStrings
// below, which maps them back to text. The row with a null text ends the table, so a scan needs no
// count.
const ConstraintSpec specTable[] = {
    {"1", 0, 0},
    {"+", 0, 1},
    {"?", 1, 0},
    {"*", 1, 1},
    {nullptr, 0, 0},
};
const char specErrMsg[] = "multiplicity specification";

// Inverse of specTable: both flags must be 0 or 1, since they index the array directly. For
// example cond 1 and mult 0 give "?", cond 0 and mult 1 give "+". The result is static text and is
// not to be freed.
const char *condMultString(int cond, int mult)
{
    static const char *const condMultStrings[2][2] = {{"1", "+"}, {"?", "*"}};
    KIV_ASSERT(cond < 2);
    KIV_ASSERT(mult < 2);
    return condMultStrings[cond][mult];
}

} // namespace kiv

namespace {

using kiv::OwnedIntVector;

// The detail is zeroed, so relvar pointers and join maps read as null until the creator fills them
// in. Kiv_ConstraintDelete depends on this when it skips null relvars of a half-built constraint.
// detailBytes must be the size of the detail struct that belongs to type, because later code casts
// by type alone.
Kiv_Constraint *newWithDetail(const char *name, Kiv_ConstraintType type, size_t detailBytes)
{
    Kiv_Constraint *constraint = Kiv_ConstraintNew(name);
    constraint->type = type;
    constraint->detail = kiv::alloc(detailBytes);
    std::memset(constraint->detail, 0, detailBytes);
    return constraint;
}

// Tcl_CreateHashEntry finds or creates in one step, and make runs just for a new entry. A
// duplicate name therefore gives NULL and leaves the registered constraint untouched. On success
// the table owns the result.
Kiv_Constraint *registerNew(const char *name, Kiv_RelvarInfo *info, Kiv_Constraint *(*make)(const char *))
{
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&info->constraintTable, name, &isNew);
    if (!isNew) {
        return nullptr;
    }
    Kiv_Constraint *constraint = make(name);
    Tcl_SetHashValue(entry, constraint);
    return constraint;
}

// Removes a single link and tolerates its absence. A relvar that a constraint names twice is
// passed here twice, so both links go if it was listed twice, and the second call does nothing if
// it was listed once.
void unlinkOnce(Kiv_Relvar *relvar, Kiv_Constraint *constraint)
{
    Kiv_PtrVectorIter found = Kiv_PtrVectorFind(relvar->constraints, constraint);
    if (found != Kiv_PtrVectorEnd(relvar->constraints)) {
        Kiv_PtrVectorErase(relvar->constraints, found, found + 1);
    }
}

// --- Evaluation ----------------------------------------------------------------

// The full evaluation walks and counts whole relations, so deletions left
// pending by deleteone are carried out first.
inline Kiv_Relation *relationOf(Kiv_Relvar *relvar)
{
    // The flush must come before the relation is fetched: tuple positions stored in a join map,
    // and cardinalities used to size count vectors, have to describe the same tuples.
    Kiv_RelvarFlushDeletions(relvar);
    return kiv::relvarCurrentRelation(relvar);
}

// Drops the pairs but keeps the storage and the attribute mapping for the next evaluation. The
// maps live as long as their constraint and relvarFindJoinTuples only appends, so pairs left
// behind would be counted again next time.
inline void clearTuplePairs(Kiv_JoinMap *map) { map->tuplePairs.finish = map->tuplePairs.start; }

// One pair (referring position, referred-to position) per referring tuple
// whose referring values are an identifier value of refTo.
void relvarFindJoinTuples(Kiv_Relvar *referring, Kiv_Relvar *refTo, int refToId, Kiv_JoinMap *map)
{
    // refToId selects which identifier of refTo is probed, so it must be a valid index among
    // refTo's identifiers.
    KIV_ASSERT(refToId < refTo->idCount);
    // Side 0 of the map's attribute pairs gives the referring attributes, whose values are looked
    // up in refTo's index. The vector is owned here and released on return.
    OwnedIntVector probeAttrs(Kiv_JoinMapGetAttr(map, 0));
    Kiv_Relation *from = relationOf(referring);
    // Both relations are fetched, and so flushed, before any position is taken. The lookup below
    // returns an iterator into refTo's relation, which is compared with and measured from the
    // bounds of `to`.
    Kiv_Relation *to = relationOf(refTo);
    for (Kiv_RelationIter t = Kiv_RelationBegin(from); t != Kiv_RelationEnd(from); ++t) {
        // An identifier lookup finds at most one tuple. A referring tuple without a match adds no
        // pair, and it is this gap that later shows up as a count of zero.
        Kiv_RelationIter found = Kiv_RelvarFindByIdAttrs(refTo, refToId, *t, probeAttrs.get());
        if (found != Kiv_RelationEnd(to)) {
            Kiv_JoinMapAddTupleMapping(map, static_cast<int>(t - Kiv_RelationBegin(from)),
                                       static_cast<int>(found - Kiv_RelationBegin(to)));
        }
    }
}

// New vector: per tuple of the side-`offset` relvar (cardinality `size`),
// how many tuple pairs name it.
Kiv_IntVector *tupleCounts(Kiv_JoinMap *map, int offset, int size)
{
    // Starts at zero for all positions, so tuples that no pair names keep a count of 0 and can be
    // told apart as unreferenced.
    Kiv_IntVector *counts = Kiv_IntVectorNew(size, 0);
    Kiv_JoinMapTupleCounts(map, offset, counts);
    return counts;
}

// Sorts offending positions into the two vectors and returns 1 if there are none. With counts 1,
// 0, 2, multAllowed 0 and condAllowed 1, position 2 goes to `multiple`, the zero at position 1 is
// accepted, and the result is 0. An empty relation has no counts and so holds.
int relvarEvalAssocTupleCounts(Kiv_IntVector *counts, int multAllowed, int condAllowed, Kiv_IntVector *multiple,
                               Kiv_IntVector *none)
{
    int holds = 1;
    for (int p = 0; p < Kiv_IntVectorSize(counts); ++p) {
        int c = Kiv_IntVectorFetch(counts, p);
        if (c > 1 && !multAllowed) {
            Kiv_IntVectorPushBack(multiple, p);
            holds = 0;
        } else if (c == 0 && !condAllowed) {
            Kiv_IntVectorPushBack(none, p);
            holds = 0;
        }
    }
    return holds;
}

// ", in relvar NAME" and one line per offender.
void relvarConstraintErrorMsg(Tcl_DString *message, const char *relvarName, Kiv_Relation *relation,
                              Kiv_IntVector *offenders, const char *phrase)
{
    Tcl_DStringAppend(message, ", in relvar ", -1);
    Tcl_DStringAppend(message, relvarName, -1);
    Tcl_DStringAppend(message, "\n", -1);
    for (Kiv_IntVectorIter p = Kiv_IntVectorBegin(offenders); p != Kiv_IntVectorEnd(offenders); ++p) {
        // Offenders are positions, not tuples, so they are meaningful only while the relation is
        // unchanged since the pairs were found.
        KIV_ASSERT(*p < Kiv_RelationCardinality(relation));
        // The text is allocated for each offender and must be released with Tcl_Free once it has
        // been copied into the message.
        char *text = Kiv_TupleValueStringOf(Kiv_RelationBegin(relation)[*p]);
        Tcl_DStringAppend(message, "tuple ", -1);
        Tcl_DStringAppend(message, text, -1);
        Tcl_DStringAppend(message, " ", -1);
        Tcl_DStringAppend(message, phrase, -1);
        Tcl_DStringAppend(message, "\n", -1);
        Tcl_Free(text);
    }
}

// One block: the constraint's head, then the relvar's offenders; nothing
// when there are none.
void appendBlock(Tcl_DString *message, const char *head, Kiv_Relvar *relvar, Kiv_IntVector *offenders,
                 const char *phrase)
{
    // Callers pass both offender vectors after any failure, although often just one has entries;
    // the test keeps a head without tuples out of the message.
    if (Kiv_IntVectorSize(offenders) == 0) {
        return;
    }
    Tcl_DStringAppend(message, head, -1);
    // Fetching the relation again does not shift positions, as the evaluation has already flushed
    // this relvar's pending deletions.
    relvarConstraintErrorMsg(message, relvar->name, relationOf(relvar), offenders, phrase);
}

// Builds NAME(A <== [a] REFERRING [b] ==> B), with " (Complete)" after the referring relvar when
// that is demanded. The multiplicity next to an arrow tells how many referring tuples a tuple at
// the arrow's head may have.
void relvarCorrelationConstraintToString(const char *name, Kiv_Correlation *c, Tcl_DString *text)
{
    Tcl_DStringAppend(text, name, -1);
    Tcl_DStringAppend(text, "(", -1);
    Tcl_DStringAppend(text, c->aRefToRelvar->name, -1);
    Tcl_DStringAppend(text, " <== [", -1);
    Tcl_DStringAppend(text, kiv::condMultString(c->aRefToCond, c->aRefToMult), -1);
    Tcl_DStringAppend(text, "] ", -1);
    Tcl_DStringAppend(text, c->referringRelvar->name, -1);
    if (c->complete) {
        Tcl_DStringAppend(text, " (Complete)", -1);
    }
    Tcl_DStringAppend(text, " [", -1);
    Tcl_DStringAppend(text, kiv::condMultString(c->bRefToCond, c->bRefToMult), -1);
    Tcl_DStringAppend(text, "] ==> ", -1);
    Tcl_DStringAppend(text, c->bRefToRelvar->name, -1);
    Tcl_DStringAppend(text, ")", -1);
}

// The two blocks of a referred-to side and the two of a referring side,
// from one filled reference map. 1 if both sides hold.
int evalReference(Tcl_DString *message, const char *head, Kiv_Relvar *referring, Kiv_Relvar *refTo,
                  Kiv_JoinMap *map, int refToCond, int refToMult, int refrngCond, int refrngMult)
{
    int holds = 1;
    // `offset` picks the end of the pair to count: 1 is the referred-to position and 0 the
    // referring one, matching the order in which relvarFindJoinTuples adds them. The flags go with
    // the tuples being counted, so refToCond set to 1 permits referred-to tuples that nothing
    // references.
    struct Side {
        Kiv_Relvar *relvar;
        int offset, cond, mult;
        const char *multPhrase, *nonePhrase;
    } sides[] = {
        {refTo, 1, refToCond, refToMult, "is referenced by multiple tuples", "is not referenced by any tuple"},
        {referring, 0, refrngCond, refrngMult, "references multiple tuples", "references no tuple"},
    };
    // A failing side does not end the loop, so one evaluation reports the offenders of both
    // relvars.
    for (const Side &side : sides) {
        OwnedIntVector counts(tupleCounts(map, side.offset, Kiv_RelationCardinality(relationOf(side.relvar))));
        OwnedIntVector multiple(Kiv_IntVectorNewEmpty(0));
        OwnedIntVector none(Kiv_IntVectorNewEmpty(0));
        if (!relvarEvalAssocTupleCounts(counts.get(), side.mult, side.cond, multiple.get(), none.get())) {
            appendBlock(message, head, side.relvar, multiple.get(), side.multPhrase);
            appendBlock(message, head, side.relvar, none.get(), side.nonePhrase);
            holds = 0;
        }
    }
    // Done after both sides are counted, since both read the same pairs.
    clearTuplePairs(map);
    return holds;
}

int evalAssociation(const char *name, Kiv_Association *a, Tcl_DString *message)
{
    kiv::DString head;
    head.append("for association ");
    head.append(name);
    head.append("(");
    head.append(a->referringRelvar->name);
    head.append(" [");
    // The refTo flags are printed beside the referring relvar because they limit how many
    // referring tuples a referred-to tuple may have. With "*" there and "1" on the right, any
    // number may refer to one tuple, while a referring tuple needs exactly one match.
    head.append(kiv::condMultString(a->refToCond, a->refToMult));
    head.append("] ==> [");
    head.append(kiv::condMultString(a->refrngCond, a->refrngMult));
    head.append("] ");
    head.append(a->referredToRelvar->name);
    head.append(")");
    // Fills the map that evalReference counts and then empties, so the two calls belong together.
    relvarFindJoinTuples(a->referringRelvar, a->referredToRelvar, a->refToId, a->referenceMap);
    return evalReference(message, head.value(), a->referringRelvar, a->referredToRelvar, a->referenceMap,
                         a->refToCond, a->refToMult, a->refrngCond, a->refrngMult);
}

int evalPartition(const char *name, Kiv_Partition *p, Tcl_DString *message)
{
    kiv::DString head;
    head.append("for partition ");
    head.append(name);
    head.append("(");
    head.append(p->superRelvar->name);
    head.append(" is partitioned [");
    for (Kiv_PtrVectorIter s = Kiv_PtrVectorBegin(p->subsetReferences); s != Kiv_PtrVectorEnd(p->subsetReferences);
         ++s) {
        if (s != Kiv_PtrVectorBegin(p->subsetReferences)) {
            head.append(" | ");
        }
        head.append(static_cast<Kiv_SubsetReference *>(*s)->subRelvar->name);
    }
    head.append("])");

    int holds = 1;
    // One vector of counts for the supertype's tuples serves all subsets and is added to in turn.
    // With three super tuples, subset A matching positions 0 and 1 and subset B matching 1, it
    // ends as 1, 2, 0: position 1 is in two subsets and position 2 in none.
    OwnedIntVector counts(Kiv_IntVectorNew(Kiv_RelationCardinality(relationOf(p->superRelvar)), 0));
    for (Kiv_PtrVectorIter s = Kiv_PtrVectorBegin(p->subsetReferences); s != Kiv_PtrVectorEnd(p->subsetReferences);
         ++s) {
        Kiv_SubsetReference *ref = static_cast<Kiv_SubsetReference *>(*s);
        int subCard = Kiv_RelationCardinality(relationOf(ref->subRelvar));
        relvarFindJoinTuples(ref->subRelvar, p->superRelvar, p->superId, ref->referenceMap);
        // Does two jobs: it adds this subset's pairs to the shared counts and yields the number of
        // pairs. As a sub tuple gives at most one pair, a number different from subCard means that
        // some sub tuple found no super tuple.
        if (Kiv_JoinMapTupleCounts(ref->referenceMap, 1, counts.get()) != subCard) {
            // A nonzero entry marks a sub tuple that no pair names; these positions are collected
            // as offenders.
            OwnedIntVector unmatched(Kiv_JoinMapTupleMap(ref->referenceMap, 0, subCard));
            OwnedIntVector none(Kiv_IntVectorNewEmpty(0));
            for (int t = 0; t < subCard; ++t) {
                if (Kiv_IntVectorFetch(unmatched.get(), t)) {
                    Kiv_IntVectorPushBack(none.get(), t);
                }
            }
            appendBlock(message, head.value(), ref->subRelvar, none.get(), "references no tuple");
            holds = 0;
        }
        // Needed whether or not this subset failed; its contribution is already in counts.
        clearTuplePairs(ref->referenceMap);
    }
    OwnedIntVector multiple(Kiv_IntVectorNewEmpty(0));
    OwnedIntVector none(Kiv_IntVectorNewEmpty(0));
    // Neither zero nor multiple matches are allowed, which makes the subsets disjoint and together
    // cover the supertype. This must wait until the loop has added up all subsets.
    if (!relvarEvalAssocTupleCounts(counts.get(), 0, 0, multiple.get(), none.get())) {
        appendBlock(message, head.value(), p->superRelvar, multiple.get(), "is referred to by multiple tuples");
        appendBlock(message, head.value(), p->superRelvar, none.get(), "is not referred to by any tuple");
        holds = 0;
    }
    return holds;
}

int evalCorrelation(const char *name, Kiv_Correlation *c, Tcl_DString *message)
{
    kiv::DString text;
    relvarCorrelationConstraintToString(name, c, text.get());
    kiv::DString head;
    head.append("for correlation ");
    head.append(text.value());
    relvarFindJoinTuples(c->referringRelvar, c->aRefToRelvar, c->aRefToId, c->aReferenceMap);
    // The final 0, 0 demand exactly one match for a referring tuple, as a correlation tuple has to
    // name one tuple on either side; just the referred-to multiplicities can be chosen.
    int holds = evalReference(message, head.value(), c->referringRelvar, c->aRefToRelvar, c->aReferenceMap,
                              c->aRefToCond, c->aRefToMult, 0, 0);
    relvarFindJoinTuples(c->referringRelvar, c->bRefToRelvar, c->bRefToId, c->bReferenceMap);
    // The second reference is evaluated even if the first failed, so its offenders are reported
    // too; &= keeps an earlier 0.
    holds &= evalReference(message, head.value(), c->referringRelvar, c->bRefToRelvar, c->bReferenceMap,
                           c->bRefToCond, c->bRefToMult, 0, 0);
    if (c->complete) {
        // Completeness is judged by cardinality alone: with 3 tuples on one side and 4 on the
        // other, the referring relvar must hold 12. If either side is empty the product is 0 and
        // the referring relvar must be empty as well.
        long product = static_cast<long>(Kiv_RelationCardinality(relationOf(c->aRefToRelvar))) *
                       Kiv_RelationCardinality(relationOf(c->bRefToRelvar));
        if (Kiv_RelationCardinality(relationOf(c->referringRelvar)) != product) {
            Tcl_DStringAppend(message, "correlation ", -1);
            Tcl_DStringAppend(message, text.value(), -1);
            Tcl_DStringAppend(message, " does not form a complete correlation", -1);
            holds = 0;
        }
    }
    return holds;
}

} // namespace

namespace kiv {

// Frees what the constraint owns and touches no relvar, so links in the relvars' constraint lists
// must be removed first; Kiv_ConstraintDelete does this. The constraint needs its detail here,
// since the cases read through it without a null test.
void relvarConstraintCleanup(Kiv_Constraint *constraint)
{
    // Comes first, while type, detail and the join maps are still intact.
    constraintCheckRelease(constraint);
    switch (constraint->type) {
    case ConstraintAssociation:
        Kiv_JoinMapDelete(static_cast<Kiv_Association *>(constraint->detail)->referenceMap);
        break;
    case ConstraintPartition: {
        // The vector holds plain pointers, so the subset references and their maps are freed one
        // by one before the vector itself.
        Kiv_PtrVector *refs = static_cast<Kiv_Partition *>(constraint->detail)->subsetReferences;
        for (Kiv_PtrVectorIter s = Kiv_PtrVectorBegin(refs); s != Kiv_PtrVectorEnd(refs); ++s) {
            Kiv_SubsetReference *ref = static_cast<Kiv_SubsetReference *>(*s);
            Kiv_JoinMapDelete(ref->referenceMap);
            kiv::free(ref);
        }
        Kiv_PtrVectorDelete(refs);
        break;
    }
    case ConstraintCorrelation: {
        Kiv_Correlation *c = static_cast<Kiv_Correlation *>(constraint->detail);
        Kiv_JoinMapDelete(c->aReferenceMap);
        Kiv_JoinMapDelete(c->bReferenceMap);
        break;
    }
    case ConstraintProcedural: {
        Kiv_Procedural *p = static_cast<Kiv_Procedural *>(constraint->detail);
        Kiv_PtrVectorDelete(p->relvars);
        if (p->script != nullptr) {
            // Gives back the constraint's reference to the script; the test covers a constraint
            // deleted before its script was set.
            Tcl_DecrRefCount(p->script);
        }
        break;
    }
    default:
        Tcl_Panic("relvarConstraintCleanup: unknown constraint type, %d", constraint->type);
    }
    kiv::free(constraint->detail);
    // This also frees the name, which lies in the same block.
    kiv::free(constraint);
}

// Appends to relvars without clearing it or removing repeats: a relvar that refers to itself is
// listed twice. Members not yet filled in are passed on as null, so callers have to test for that.
void constraintRelvars(Kiv_Constraint *constraint, Kiv_PtrVector *relvars)
{
    switch (constraint->type) {
    case ConstraintAssociation: {
        Kiv_Association *a = static_cast<Kiv_Association *>(constraint->detail);
        Kiv_PtrVectorPushBack(relvars, a->referringRelvar);
        Kiv_PtrVectorPushBack(relvars, a->referredToRelvar);
        break;
    }
    case ConstraintPartition: {
        Kiv_Partition *p = static_cast<Kiv_Partition *>(constraint->detail);
        Kiv_PtrVectorPushBack(relvars, p->superRelvar);
        for (Kiv_PtrVectorIter s = Kiv_PtrVectorBegin(p->subsetReferences);
             s != Kiv_PtrVectorEnd(p->subsetReferences); ++s) {
            Kiv_PtrVectorPushBack(relvars, static_cast<Kiv_SubsetReference *>(*s)->subRelvar);
        }
        break;
    }
    case ConstraintCorrelation: {
        Kiv_Correlation *c = static_cast<Kiv_Correlation *>(constraint->detail);
        Kiv_PtrVectorPushBack(relvars, c->referringRelvar);
        Kiv_PtrVectorPushBack(relvars, c->aRefToRelvar);
        Kiv_PtrVectorPushBack(relvars, c->bRefToRelvar);
        break;
    }
    case ConstraintProcedural: {
        Kiv_PtrVector *named = static_cast<Kiv_Procedural *>(constraint->detail)->relvars;
        for (Kiv_PtrVectorIter r = Kiv_PtrVectorBegin(named); r != Kiv_PtrVectorEnd(named); ++r) {
            Kiv_PtrVectorPushBack(relvars, *r);
        }
        break;
    }
    default:
        Tcl_Panic("Kiv_ConstraintDelete: unknown constraint type, %d", constraint->type);
    }
}

} // namespace kiv

extern "C" {

// One allocation holds the record and a copy of the name right behind it, terminator included, so
// the name must never be freed by itself. The type is a placeholder and the detail null until
// newWithDetail sets both; until then the constraint must not go to the cleanup, which reads the
// detail.
Kiv_Constraint *Kiv_ConstraintNew(const char *name)
{
    size_t length = std::strlen(name) + 1;
    Kiv_Constraint *constraint = static_cast<Kiv_Constraint *>(kiv::alloc(sizeof(Kiv_Constraint) + length));
    constraint->type = ConstraintAssociation;
    constraint->name = reinterpret_cast<char *>(constraint + 1);
    std::memcpy(constraint->name, name, length);
    constraint->detail = nullptr;
    constraint->check = nullptr;
    return constraint;
}

Kiv_Constraint *Kiv_ConstraintNewAssociation(const char *name)
{
    return newWithDetail(name, ConstraintAssociation, sizeof(Kiv_Association));
}

Kiv_Constraint *Kiv_ConstraintNewPartition(const char *name)
{
    Kiv_Constraint *constraint = newWithDetail(name, ConstraintPartition, sizeof(Kiv_Partition));
    // Created at once so that deletion and constraintRelvars can walk the list even if no subset
    // was ever added.
    static_cast<Kiv_Partition *>(constraint->detail)->subsetReferences = Kiv_PtrVectorNew(2);
    return constraint;
}

Kiv_Constraint *Kiv_ConstraintNewCorrelation(const char *name)
{
    return newWithDetail(name, ConstraintCorrelation, sizeof(Kiv_Correlation));
}

Kiv_Constraint *Kiv_ConstraintNewProcedural(const char *name)
{
    Kiv_Constraint *constraint = newWithDetail(name, ConstraintProcedural, sizeof(Kiv_Procedural));
    // As for partitions, the list exists from the start; the script stays null until it is set.
    static_cast<Kiv_Procedural *>(constraint->detail)->relvars = Kiv_PtrVectorNew(2);
    return constraint;
}

Kiv_Constraint *Kiv_ConstraintAssocCreate(const char *name, Kiv_RelvarInfo *info)
{
    return registerNew(name, info, Kiv_ConstraintNewAssociation);
}

Kiv_Constraint *Kiv_ConstraintPartitionCreate(const char *name, Kiv_RelvarInfo *info)
{
    return registerNew(name, info, Kiv_ConstraintNewPartition);
}

Kiv_Constraint *Kiv_ConstraintCorrelationCreate(const char *name, Kiv_RelvarInfo *info)
{
    return registerNew(name, info, Kiv_ConstraintNewCorrelation);
}

Kiv_Constraint *Kiv_ConstraintProceduralCreate(const char *name, Kiv_RelvarInfo *info)
{
    return registerNew(name, info, Kiv_ConstraintNewProcedural);
}

Kiv_Constraint *Kiv_ConstraintFindByName(const char *name, Kiv_RelvarInfo *info)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&info->constraintTable, name);
    return entry ? static_cast<Kiv_Constraint *>(Tcl_GetHashValue(entry)) : nullptr;
}

// Returns 1 if a constraint was deleted and 0 if the name is unknown. The name is not read after
// the lookup, so it may be the constraint's own name text.
int Kiv_ConstraintDeleteByName(const char *name, Kiv_RelvarInfo *info)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&info->constraintTable, name);
    if (entry == nullptr) {
        return 0;
    }
    Kiv_ConstraintDelete(static_cast<Kiv_Constraint *>(Tcl_GetHashValue(entry)));
    // Kiv_ConstraintDelete leaves the table alone, so the entry, which would now hold a dangling
    // pointer, is removed here.
    Tcl_DeleteHashEntry(entry);
    return 1;
}

// Unlinks the constraint from its relvars, then frees it. The relvars are gathered first because
// they are known only through the detail, which the cleanup releases. Callers remove any
// constraint table entry themselves.
void Kiv_ConstraintDelete(Kiv_Constraint *constraint)
{
    kiv::Owned<Kiv_PtrVector, Kiv_PtrVectorDelete> relvars(Kiv_PtrVectorNew(4));
    kiv::constraintRelvars(constraint, relvars.get());
    for (Kiv_PtrVectorIter r = Kiv_PtrVectorBegin(relvars.get()); r != Kiv_PtrVectorEnd(relvars.get()); ++r) {
        // A half-built constraint may lack a relvar, or a link.
        if (*r != nullptr) {
            unlinkOnce(static_cast<Kiv_Relvar *>(*r), constraint);
        }
    }
    kiv::relvarConstraintCleanup(constraint);
}

// Returns 1 if the constraint holds; otherwise 0, with the offenders appended to message, which is
// not cleared first. Procedural constraints must not be passed, as they reach the panic.
int Kiv_RelvarDeclConstraintEval(Kiv_Constraint *constraint, Tcl_DString *message)
{
    switch (constraint->type) {
    case ConstraintAssociation:
        return evalAssociation(constraint->name, static_cast<Kiv_Association *>(constraint->detail), message);
    case ConstraintPartition:
        return evalPartition(constraint->name, static_cast<Kiv_Partition *>(constraint->detail), message);
    case ConstraintCorrelation:
        return evalCorrelation(constraint->name, static_cast<Kiv_Correlation *>(constraint->detail), message);
    default:
        Tcl_Panic("unknown constraint type, %d", constraint->type);
        return 0;
    }
}

} // extern "C"
