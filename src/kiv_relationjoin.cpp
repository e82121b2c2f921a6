// The join family: hash joins that index the second operand by its join
// attributes and probe the index with each tuple of the first, the product
// and the quotient. Result tuples are built on the result's own heading and
// share the operands' values.
#include "kiv_relationjoin.h"

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "kiv_attribute.h"
#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"

namespace {

using kiv::Buffer;
using kiv::OwnedRelation;
using kiv::reserveCount;
using kiv::Scratch;
using kiv::Work;

const char quotientText[] = "while computing quotient";

// The ascending positions in r2 of the tuples that match one tuple of r1;
// empty for none. The positions belong to the index.
struct Span {
    const int *first = nullptr;
    const int *last = nullptr;
    bool empty() const { return first == last; }
    int size() const { return static_cast<int>(last - first); }
    const int *begin() const { return first; }
    const int *end() const { return last; }
};

// The tuples of a relation grouped by their values at `attrs`, one group per
// distinct combination, with the group's positions stored together in
// ascending order. The index lives in a few flat arrays: building it costs
// no allocation per tuple or per group, and a lookup follows one short chain
// of group numbers. The relation and `attrs` must outlive the index; until
// build() succeeds the index is empty.
class AttrIndex {
public:
    // Indexes the relation (none for NULL); false if memory or the limits
    // stop it.
    bool build(Kiv_Relation *relation, Kiv_IntVector *attrs, Work &work)
    {
        attrs_ = attrs;
        if (relation == nullptr) {
            return true;
        }
        tuples_ = Kiv_RelationBegin(relation);
        const size_t cardinality = static_cast<size_t>(Kiv_RelationCardinality(relation));
        size_t buckets = 1;
        while (buckets < cardinality) {
            buckets <<= 1;
        }
        mask_ = static_cast<unsigned int>(buckets - 1);
        Buffer<int> groupOf;
        if (!heads_.allocate(buckets, -1) || !groups_.allocate(cardinality) || !groupOf.allocate(cardinality) ||
            !positions_.allocate(cardinality)) {
            return false;
        }
        for (size_t j = 0; j < cardinality; ++j) {
            unsigned int hash = Kiv_TupleHashAttr(tuples_[j], attrs_);
            int group = find(tuples_[j], attrs_, hash);
            if (group < 0) {
                group = groupCount_++;
                int &head = heads_[hash & mask_];
                groups_[static_cast<size_t>(group)] = Group{hash, static_cast<int>(j), head, 0, 0};
                head = group;
            }
            ++groups_[static_cast<size_t>(group)].count;
            groupOf[j] = group;
            if (!work.step()) {
                return false;
            }
        }
        // Each group's positions go to its own stretch of positions_, in
        // ascending order since the tuples are walked in order; a group's
        // start serves as its cursor meanwhile.
        int offset = 0;
        for (int g = 0; g < groupCount_; ++g) {
            Group &group = groups_[static_cast<size_t>(g)];
            group.start = offset;
            offset += group.count;
        }
        for (size_t j = 0; j < cardinality; ++j) {
            positions_[static_cast<size_t>(groups_[static_cast<size_t>(groupOf[j])].start++)] = static_cast<int>(j);
        }
        for (int g = 0; g < groupCount_; ++g) {
            Group &group = groups_[static_cast<size_t>(g)];
            group.start -= group.count;
        }
        return true;
    }

    // The positions of the tuples whose values at `attrs` equal probe's values
    // at probeAttrs, pairwise in list order.
    Span lookup(Kiv_Tuple *probe, Kiv_IntVector *probeAttrs) const
    {
        Span span;
        if (groupCount_ == 0) {
            return span;
        }
        int group = find(probe, probeAttrs, Kiv_TupleHashAttr(probe, probeAttrs));
        if (group >= 0) {
            const Group &g = groups_[static_cast<size_t>(group)];
            span.first = positions_.data() + g.start;
            span.last = span.first + g.count;
        }
        return span;
    }

private:
    struct Group {
        unsigned int hash;
        int first; // position of the tuple that stands for the group
        int next;  // next group in the same bucket, or -1
        int start; // where its positions begin in positions_
        int count;
    };

    int find(Kiv_Tuple *probe, Kiv_IntVector *probeAttrs, unsigned int hash) const
    {
        for (int g = heads_[hash & mask_]; g >= 0; g = groups_[static_cast<size_t>(g)].next) {
            const Group &group = groups_[static_cast<size_t>(g)];
            if (group.hash == hash && Kiv_TupleAttrEqual(probe, probeAttrs, tuples_[group.first], attrs_)) {
                return g;
            }
        }
        return -1;
    }

    Kiv_RelationIter tuples_ = nullptr;
    Kiv_IntVector *attrs_ = nullptr;
    unsigned int mask_ = 0;
    Buffer<int> heads_;
    Buffer<Group> groups_;
    int groupCount_ = 0;
    Buffer<int> positions_;
};

// r2 indexed by its side of the attribute pairs, for looking up the tuples
// of r1 by theirs. With nothing to probe, r2 is not indexed at all.
class JoinIndex {
public:
    JoinIndex(Kiv_JoinMap *map) : attrs0_(Kiv_JoinMapGetAttr(map, 0)), attrs1_(Kiv_JoinMapGetAttr(map, 1)) {}
    ~JoinIndex()
    {
        Kiv_IntVectorDelete(attrs0_);
        Kiv_IntVectorDelete(attrs1_);
    }
    JoinIndex(const JoinIndex &) = delete;
    JoinIndex &operator=(const JoinIndex &) = delete;

    // False if memory or the limits stop it.
    bool build(Kiv_Relation *r1, Kiv_Relation *r2, Work &work)
    {
        return index_.build(Kiv_RelationCardinality(r1) > 0 ? r2 : nullptr, attrs1_, work);
    }

    // The positions in r2 of the tuples that match a tuple of r1.
    Span lookup(Kiv_Tuple *tuple1) const { return index_.lookup(tuple1, attrs0_); }

private:
    Kiv_IntVector *attrs0_;
    Kiv_IntVector *attrs1_;
    AttrIndex index_;
};

// The matches of every tuple of r1 among the tuples of r2, each r1 tuple
// looked up once.
class Matches {
public:
    explicit Matches(Kiv_JoinMap *map) : index_(map) {}

    // False if memory or the limits stop it.
    bool find(Kiv_Relation *r1, Kiv_Relation *r2, Work &work)
    {
        if (!index_.build(r1, r2, work) || !spans_.allocate(static_cast<size_t>(Kiv_RelationCardinality(r1)))) {
            return false;
        }
        Span *span = spans_.data();
        for (Kiv_RelationIter iter = Kiv_RelationBegin(r1); iter != Kiv_RelationEnd(r1); ++iter, ++span) {
            *span = index_.lookup(*iter);
            total_ += span->size();
            if (!work.step()) {
                return false;
            }
        }
        return true;
    }

    // One span per tuple of r1, in r1's order.
    const Buffer<Span> &spans() const { return spans_; }
    // The number of matching pairs.
    long long total() const { return total_; }

private:
    JoinIndex index_;
    Buffer<Span> spans_;
    long long total_ = 0;
};

// Where the values of a result tuple come from: for each operand, the pairs
// (position in the operand's tuple, position in the result tuple).
struct Placement {
    Scratch<std::pair<int, int>> from1;
    Scratch<std::pair<int, int>> from2;

    // Operand positions at their own index, or shifted by `offset`.
    static void identity(Scratch<std::pair<int, int>> &from, int degree, int offset)
    {
        for (int k = 0; k < degree; ++k) {
            from.emplace_back(k, offset + k);
        }
    }
    // Operand positions whose attribute map entry is not -1, placed there.
    static void kept(Scratch<std::pair<int, int>> &from, const Kiv_IntVector *attrMap)
    {
        for (int k = 0; k < Kiv_IntVectorSize(attrMap); ++k) {
            int to = Kiv_IntVectorBegin(attrMap)[k];
            if (to >= 0) {
                from.emplace_back(k, to);
            }
        }
    }
};

// A new tuple (reference count 0) on heading, holding new references to the
// placed values of t1 and t2; NULL if memory runs out.
Kiv_Tuple *combine(Kiv_TupleHeading *heading, const Placement &placement, Kiv_Tuple *t1, Kiv_Tuple *t2)
{
    Kiv_Tuple *tuple = kiv::tupleTryNew(heading);
    if (tuple == nullptr) {
        return nullptr;
    }
    for (const auto &p : placement.from1) {
        Tcl_Obj *value = t1->values[p.first];
        Tcl_IncrRefCount(value);
        tuple->values[p.second] = value;
    }
    for (const auto &p : placement.from2) {
        Tcl_Obj *value = t2->values[p.first];
        Tcl_IncrRefCount(value);
        tuple->values[p.second] = value;
    }
    return tuple;
}

// Appends a tuple that differs from every tuple of the result; false, the
// tuple released, if memory runs out.
bool appendDistinct(Kiv_Relation *result, Kiv_Tuple *tuple)
{
    if (tuple == nullptr) {
        return false;
    }
    if (!kiv::relationTryPushBackDistinct(result, tuple)) {
        if (tuple->refCount <= 0) {
            Kiv_TupleDelete(tuple);
        }
        return false;
    }
    return true;
}

// Notes the failure of an operation on r1 and r2 unless the limits stopped
// it; NULL, for the caller to return.
Kiv_Relation *stopped(Work &work, const char *operation, Kiv_Relation *r1, Kiv_Relation *r2)
{
    if (!work.stopped()) {
        work.outOfMemory("compute the %s of %d and %d tuples", operation, Kiv_RelationCardinality(r1),
                         Kiv_RelationCardinality(r2));
    }
    return nullptr;
}

// The join and compose body: one result tuple per matching pair, in pair
// order. With `distinct`, pairs give distinct tuples by construction (each
// keeps all of its r1 tuple's values, and the r2 tuples matching one r1
// tuple differ outside the paired attributes), so they are appended without
// a check; otherwise repeats are dropped.
Kiv_Relation *joinMatches(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_TupleHeading *heading,
                          const Placement &placement, bool distinct, const char *operation, Work &work)
{
    kiv::OwnedRelation result(Kiv_RelationNew(heading));
    JoinIndex index(map);
    // The result is built right after each lookup, while the tuples it
    // compared are still in the cache; the size is not known in advance.
    if (!index.build(r1, r2, work) || !kiv::relationTryReserve(result.get(), Kiv_RelationCardinality(r1))) {
        return stopped(work, operation, r1, r2);
    }
    Kiv_RelationIter tuples2 = Kiv_RelationBegin(r2);
    for (Kiv_RelationIter tuple1 = Kiv_RelationBegin(r1); tuple1 != Kiv_RelationEnd(r1); ++tuple1) {
        Span span = index.lookup(*tuple1);
        for (int j : span) {
            Kiv_Tuple *tuple = combine(heading, placement, *tuple1, tuples2[j]);
            if (!distinct && tuple != nullptr) {
                Kiv_RelationPushBack(result.get(), tuple, nullptr);
            } else if (!appendDistinct(result.get(), tuple)) {
                return stopped(work, operation, r1, r2);
            }
        }
        if (!work.step(span.size() + 1)) {
            return nullptr;
        }
    }
    return result.release();
}

} // namespace

namespace kiv {

bool relationFindJoinTuples(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Work &work)
{
    Matches matches(map);
    if (!matches.find(r1, r2, work)) {
        stopped(work, "join", r1, r2);
        return false;
    }
    Kiv_JoinMapTupleReserve(map, reserveCount(Kiv_JoinMapTupleSize(map) + matches.total()));
    int i = 0;
    for (const Span &span : matches.spans()) {
        for (int j : span) {
            Kiv_JoinMapAddTupleMapping(map, i, j);
        }
        ++i;
    }
    return true;
}

Kiv_Relation *relationJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo, Work &work)
{
    Kiv_IntVector *attrMap = nullptr;
    Kiv_TupleHeading *heading = Kiv_TupleHeadingJoin(r1->heading, r2->heading, map, &attrMap, errInfo);
    if (heading == nullptr) {
        return nullptr;
    }
    Placement placement;
    Placement::identity(placement.from1, Kiv_RelationDegree(r1), 0);
    Placement::kept(placement.from2, attrMap);
    Kiv_IntVectorDelete(attrMap);
    return joinMatches(r1, r2, map, heading, placement, true, "join", work);
}

Kiv_Relation *relationSemiJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Work &work)
{
    Matches matches(map);
    // Matches of one r1 tuple are the positions of one index entry, so an
    // entry is pushed whole at its first hit and skipped after that; the
    // first position of an entry stands for it.
    Buffer<char> pushed;
    Buffer<const Span *> order;
    if (!matches.find(r1, r2, work) || !pushed.allocate(static_cast<size_t>(Kiv_RelationCardinality(r2)), 0) ||
        !order.allocate(static_cast<size_t>(Kiv_RelationCardinality(r1)))) {
        return stopped(work, "semijoin", r1, r2);
    }
    size_t entries = 0;
    long long count = 0;
    for (const Span &span : matches.spans()) {
        if (!span.empty() && !pushed[static_cast<size_t>(*span.begin())]) {
            pushed[static_cast<size_t>(*span.begin())] = 1;
            order[entries++] = &span;
            count += span.size();
        }
    }
    OwnedRelation result(Kiv_RelationNew(r2->heading));
    if (!relationTryReserve(result.get(), count)) {
        return stopped(work, "semijoin", r1, r2);
    }
    Kiv_RelationIter tuples2 = Kiv_RelationBegin(r2);
    for (size_t k = 0; k < entries; ++k) {
        for (int j : *order[k]) {
            Kiv_RelationPushBackDistinct(result.get(), tuples2[j]);
        }
        if (!work.step(order[k]->size())) {
            return nullptr;
        }
    }
    return result.release();
}

Kiv_Relation *relationSemiMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Work &work)
{
    Matches matches(map);
    const int cardinality = Kiv_RelationCardinality(r2);
    Buffer<char> matched;
    if (!matches.find(r1, r2, work) || !matched.allocate(static_cast<size_t>(cardinality), 0)) {
        return stopped(work, "semiminus", r1, r2);
    }
    int unmatched = cardinality;
    for (const Span &span : matches.spans()) {
        if (span.empty() || matched[static_cast<size_t>(*span.begin())]) {
            continue;
        }
        for (int j : span) {
            matched[static_cast<size_t>(j)] = 1;
        }
        unmatched -= span.size();
    }
    OwnedRelation result(Kiv_RelationNew(r2->heading));
    if (!relationTryReserve(result.get(), unmatched)) {
        return stopped(work, "semiminus", r1, r2);
    }
    Kiv_RelationIter tuples2 = Kiv_RelationBegin(r2);
    for (int j = 0; j < cardinality; ++j) {
        if (!matched[static_cast<size_t>(j)]) {
            Kiv_RelationPushBackDistinct(result.get(), tuples2[j]);
        }
    }
    return result.release();
}

Kiv_Relation *relationCompose(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo,
                              Work &work)
{
    Kiv_IntVector *attrMap1 = nullptr;
    Kiv_IntVector *attrMap2 = nullptr;
    Kiv_TupleHeading *heading =
        Kiv_TupleHeadingCompose(r1->heading, r2->heading, map, &attrMap1, &attrMap2, errInfo);
    if (heading == nullptr) {
        return nullptr;
    }
    Placement placement;
    Placement::kept(placement.from1, attrMap1);
    Placement::kept(placement.from2, attrMap2);
    Kiv_IntVectorDelete(attrMap1);
    Kiv_IntVectorDelete(attrMap2);
    return joinMatches(r1, r2, map, heading, placement, false, "composition", work);
}

Kiv_Relation *relationTimes(Kiv_Relation *r1, Kiv_Relation *r2, Work &work)
{
    Kiv_TupleHeading *heading = Kiv_TupleHeadingUnion(r1->heading, r2->heading);
    if (heading == nullptr) {
        return nullptr;
    }
    OwnedRelation result(Kiv_RelationNew(heading));
    Placement placement;
    Placement::identity(placement.from1, Kiv_RelationDegree(r1), 0);
    Placement::identity(placement.from2, Kiv_RelationDegree(r2), Kiv_RelationDegree(r1));
    // The product is reserved whole: a size past what a relation holds is
    // refused here, before anything is built.
    if (!relationTryReserve(result.get(),
                            static_cast<long long>(Kiv_RelationCardinality(r1)) * Kiv_RelationCardinality(r2))) {
        return stopped(work, "product", r1, r2);
    }
    // Disjoint headings: every pair gives a tuple of its own.
    for (Kiv_RelationIter t1 = Kiv_RelationBegin(r1); t1 != Kiv_RelationEnd(r1); ++t1) {
        for (Kiv_RelationIter t2 = Kiv_RelationBegin(r2); t2 != Kiv_RelationEnd(r2); ++t2) {
            if (!appendDistinct(result.get(), combine(heading, placement, *t1, *t2))) {
                return stopped(work, "product", r1, r2);
            }
        }
        if (!work.step(Kiv_RelationCardinality(r2) + 1)) {
            return nullptr;
        }
    }
    return result.release();
}

Kiv_Relation *relationDivide(Kiv_Relation *dividend, Kiv_Relation *divisor, Kiv_Relation *mediator,
                             Kiv_ErrorInfo *errInfo, Work &work)
{
    if (Kiv_TupleHeadingCommonAttributes(dividend->heading, divisor->heading, nullptr) != 0) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_NOT_DISJOINT, quotientText);
        return nullptr;
    }
    const int dividendDegree = Kiv_RelationDegree(dividend);
    const int divisorDegree = Kiv_RelationDegree(divisor);
    if (Kiv_TupleHeadingCommonAttributes(dividend->heading, mediator->heading, nullptr) != dividendDegree ||
        Kiv_TupleHeadingCommonAttributes(divisor->heading, mediator->heading, nullptr) != divisorDegree ||
        dividendDegree + divisorDegree != Kiv_RelationDegree(mediator)) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_NOT_UNION, quotientText);
        return nullptr;
    }

    // The probe is built straight in the mediator's attribute order, which
    // makes it a tuple of the mediator's own heading.
    Scratch<int> fromDividend;
    Scratch<int> fromDivisor;
    for (Kiv_TupleHeadingIter a = Kiv_TupleHeadingBegin(dividend->heading); a != Kiv_TupleHeadingEnd(dividend->heading);
         ++a) {
        fromDividend.push_back(Kiv_TupleHeadingIndexOf(mediator->heading, (*a)->name));
    }
    for (Kiv_TupleHeadingIter a = Kiv_TupleHeadingBegin(divisor->heading); a != Kiv_TupleHeadingEnd(divisor->heading);
         ++a) {
        fromDivisor.push_back(Kiv_TupleHeadingIndexOf(mediator->heading, (*a)->name));
    }
    // The probe borrows the operands' values without references; they are
    // cleared before it goes.
    struct Probe {
        Kiv_Tuple *tuple;
        ~Probe()
        {
            std::memset(tuple->values, 0, sizeof(Tcl_Obj *) * static_cast<size_t>(Kiv_TupleDegree(tuple)));
            Kiv_TupleUnreference(tuple);
        }
    } probe{Kiv_TupleNew(mediator->heading)};
    ++probe.tuple->refCount;

    OwnedRelation quotient(Kiv_RelationNew(dividend->heading));
    for (Kiv_RelationIter t = Kiv_RelationBegin(dividend); t != Kiv_RelationEnd(dividend); ++t) {
        for (int k = 0; k < dividendDegree; ++k) {
            probe.tuple->values[fromDividend[static_cast<size_t>(k)]] = (*t)->values[k];
        }
        bool pairedWithAll = true;
        int probes = 0;
        for (Kiv_RelationIter s = Kiv_RelationBegin(divisor); s != Kiv_RelationEnd(divisor) && pairedWithAll;
             ++s, ++probes) {
            for (int k = 0; k < divisorDegree; ++k) {
                probe.tuple->values[fromDivisor[static_cast<size_t>(k)]] = (*s)->values[k];
            }
            pairedWithAll = Kiv_RelationFind(mediator, probe.tuple, nullptr) != Kiv_RelationEnd(mediator);
        }
        if (pairedWithAll && !relationTryPushBackDistinct(quotient.get(), *t)) {
            return stopped(work, "quotient", dividend, divisor);
        }
        if (!work.step(probes + 1)) {
            return nullptr;
        }
    }
    return quotient.release();
}

} // namespace kiv

extern "C" {

void Kiv_RelationFindJoinTuples(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map)
{
    Work work(nullptr);
    kiv::relationFindJoinTuples(r1, r2, map, work);
    work.orPanic(map, "Kiv_RelationFindJoinTuples");
}

Kiv_Relation *Kiv_RelationJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo)
{
    Work work(nullptr);
    return work.orPanic(kiv::relationJoin(r1, r2, map, errInfo, work), "Kiv_RelationJoin");
}

Kiv_Relation *Kiv_RelationSemiJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map)
{
    Work work(nullptr);
    return work.orPanic(kiv::relationSemiJoin(r1, r2, map, work), "Kiv_RelationSemiJoin");
}

Kiv_Relation *Kiv_RelationSemiMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map)
{
    Work work(nullptr);
    return work.orPanic(kiv::relationSemiMinus(r1, r2, map, work), "Kiv_RelationSemiMinus");
}

Kiv_Relation *Kiv_RelationCompose(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo)
{
    Work work(nullptr);
    return work.orPanic(kiv::relationCompose(r1, r2, map, errInfo, work), "Kiv_RelationCompose");
}

Kiv_Relation *Kiv_RelationTimes(Kiv_Relation *r1, Kiv_Relation *r2)
{
    Work work(nullptr);
    return work.orPanic(kiv::relationTimes(r1, r2, work), "Kiv_RelationTimes");
}

Kiv_Relation *Kiv_RelationDivide(Kiv_Relation *dividend, Kiv_Relation *divisor, Kiv_Relation *mediator,
                                 Kiv_ErrorInfo *errInfo)
{
    Work work(nullptr);
    return work.orPanic(kiv::relationDivide(dividend, divisor, mediator, errInfo, work), "Kiv_RelationDivide");
}

} // extern "C"
