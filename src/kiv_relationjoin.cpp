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

using kiv::reserveCount;
using kiv::Scratch;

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
// of group numbers. The relation and `attrs` must outlive the index; a null
// relation gives an empty index.
class AttrIndex {
public:
    AttrIndex(Kiv_Relation *relation, Kiv_IntVector *attrs)
        : tuples_(relation != nullptr ? Kiv_RelationBegin(relation) : nullptr), attrs_(attrs)
    {
        const size_t cardinality = relation != nullptr ? static_cast<size_t>(Kiv_RelationCardinality(relation)) : 0;
        size_t buckets = 1;
        while (buckets < cardinality) {
            buckets <<= 1;
        }
        mask_ = static_cast<unsigned int>(buckets - 1);
        heads_.assign(buckets, -1);
        Scratch<int> groupOf(cardinality);
        for (size_t j = 0; j < cardinality; ++j) {
            unsigned int hash = Kiv_TupleHashAttr(tuples_[j], attrs_);
            int group = find(tuples_[j], attrs_, hash);
            if (group < 0) {
                group = static_cast<int>(groups_.size());
                int &head = heads_[hash & mask_];
                groups_.push_back({hash, static_cast<int>(j), head, 0, 0});
                head = group;
            }
            ++groups_[static_cast<size_t>(group)].count;
            groupOf[j] = group;
        }
        // Each group's positions go to its own stretch of positions_, in
        // ascending order since the tuples are walked in order.
        Scratch<int> cursor;
        cursor.reserve(groups_.size());
        int offset = 0;
        for (Group &g : groups_) {
            g.start = offset;
            cursor.push_back(offset);
            offset += g.count;
        }
        positions_.resize(cardinality);
        for (size_t j = 0; j < cardinality; ++j) {
            positions_[static_cast<size_t>(cursor[static_cast<size_t>(groupOf[j])]++)] = static_cast<int>(j);
        }
    }

    // The positions of the tuples whose values at `attrs` equal probe's values
    // at probeAttrs, pairwise in list order.
    Span lookup(Kiv_Tuple *probe, Kiv_IntVector *probeAttrs) const
    {
        Span span;
        if (groups_.empty()) {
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

    Kiv_RelationIter tuples_;
    Kiv_IntVector *attrs_;
    unsigned int mask_ = 0;
    Scratch<int> heads_;
    Scratch<Group> groups_;
    Scratch<int> positions_;
};

// r2 indexed by its side of the attribute pairs, for looking up the tuples
// of r1 by theirs. With nothing to probe, r2 is not indexed at all.
class JoinIndex {
public:
    JoinIndex(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map)
        : attrs0_(Kiv_JoinMapGetAttr(map, 0)), attrs1_(Kiv_JoinMapGetAttr(map, 1)),
          index_(Kiv_RelationCardinality(r1) > 0 ? r2 : nullptr, attrs1_)
    {
    }
    ~JoinIndex()
    {
        Kiv_IntVectorDelete(attrs0_);
        Kiv_IntVectorDelete(attrs1_);
    }
    JoinIndex(const JoinIndex &) = delete;
    JoinIndex &operator=(const JoinIndex &) = delete;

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
    Matches(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map)
        : index_(r1, r2, map), spans_(static_cast<size_t>(Kiv_RelationCardinality(r1)))
    {
        Span *span = spans_.data();
        for (Kiv_RelationIter iter = Kiv_RelationBegin(r1); iter != Kiv_RelationEnd(r1); ++iter, ++span) {
            *span = index_.lookup(*iter);
            total_ += span->size();
        }
    }

    // One span per tuple of r1, in r1's order.
    const Scratch<Span> &spans() const { return spans_; }
    // The number of matching pairs.
    long long total() const { return total_; }

private:
    JoinIndex index_;
    Scratch<Span> spans_;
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
// placed values of t1 and t2.
Kiv_Tuple *combine(Kiv_TupleHeading *heading, const Placement &placement, Kiv_Tuple *t1, Kiv_Tuple *t2)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(heading);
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

// The join and compose body: one result tuple per matching pair, in pair
// order. With `distinct`, pairs give distinct tuples by construction (each
// keeps all of its r1 tuple's values, and the r2 tuples matching one r1
// tuple differ outside the paired attributes), so they are appended without
// a check; otherwise repeats are dropped.
Kiv_Relation *joinMatches(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_TupleHeading *heading,
                          const Placement &placement, bool distinct)
{
    JoinIndex index(r1, r2, map);
    Kiv_Relation *result = Kiv_RelationNew(heading);
    // The result is built right after each lookup, while the tuples it
    // compared are still in the cache; the size is not known in advance.
    Kiv_RelationReserve(result, Kiv_RelationCardinality(r1));
    Kiv_RelationIter tuples2 = Kiv_RelationBegin(r2);
    for (Kiv_RelationIter tuple1 = Kiv_RelationBegin(r1); tuple1 != Kiv_RelationEnd(r1); ++tuple1) {
        for (int j : index.lookup(*tuple1)) {
            Kiv_Tuple *tuple = combine(heading, placement, *tuple1, tuples2[j]);
            if (distinct) {
                Kiv_RelationPushBackDistinct(result, tuple);
            } else {
                Kiv_RelationPushBack(result, tuple, nullptr);
            }
        }
    }
    return result;
}

} // namespace


extern "C" {

void Kiv_RelationFindJoinTuples(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map)
{
    Matches matches(r1, r2, map);
    Kiv_JoinMapTupleReserve(map, reserveCount(Kiv_JoinMapTupleSize(map) + matches.total()));
    int i = 0;
    for (const Span &span : matches.spans()) {
        for (int j : span) {
            Kiv_JoinMapAddTupleMapping(map, i, j);
        }
        ++i;
    }
}

Kiv_Relation *Kiv_RelationJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo)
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
    return joinMatches(r1, r2, map, heading, placement, true);
}

Kiv_Relation *Kiv_RelationSemiJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map)
{
    Matches matches(r1, r2, map);
    // Matches of one r1 tuple are the positions of one index entry, so an
    // entry is pushed whole at its first hit and skipped after that; the
    // first position of an entry stands for it.
    Scratch<char> pushed(static_cast<size_t>(Kiv_RelationCardinality(r2)), 0);
    Scratch<const Span *> order;
    long long count = 0;
    for (const Span &span : matches.spans()) {
        if (!span.empty() && !pushed[static_cast<size_t>(*span.begin())]) {
            pushed[static_cast<size_t>(*span.begin())] = 1;
            order.push_back(&span);
            count += span.size();
        }
    }
    Kiv_Relation *result = Kiv_RelationNew(r2->heading);
    Kiv_RelationReserve(result, reserveCount(count));
    Kiv_RelationIter tuples2 = Kiv_RelationBegin(r2);
    for (const Span *span : order) {
        for (int j : *span) {
            Kiv_RelationPushBackDistinct(result, tuples2[j]);
        }
    }
    return result;
}

Kiv_Relation *Kiv_RelationSemiMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map)
{
    Matches matches(r1, r2, map);
    const int cardinality = Kiv_RelationCardinality(r2);
    Scratch<char> matched(static_cast<size_t>(cardinality), 0);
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
    Kiv_Relation *result = Kiv_RelationNew(r2->heading);
    Kiv_RelationReserve(result, unmatched);
    Kiv_RelationIter tuples2 = Kiv_RelationBegin(r2);
    for (int j = 0; j < cardinality; ++j) {
        if (!matched[static_cast<size_t>(j)]) {
            Kiv_RelationPushBackDistinct(result, tuples2[j]);
        }
    }
    return result;
}

Kiv_Relation *Kiv_RelationCompose(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo)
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
    return joinMatches(r1, r2, map, heading, placement, false);
}

Kiv_Relation *Kiv_RelationTimes(Kiv_Relation *r1, Kiv_Relation *r2)
{
    Kiv_TupleHeading *heading = Kiv_TupleHeadingUnion(r1->heading, r2->heading);
    if (heading == nullptr) {
        return nullptr;
    }
    Placement placement;
    Placement::identity(placement.from1, Kiv_RelationDegree(r1), 0);
    Placement::identity(placement.from2, Kiv_RelationDegree(r2), Kiv_RelationDegree(r1));
    Kiv_Relation *result = Kiv_RelationNew(heading);
    Kiv_RelationReserve(result, reserveCount(static_cast<long long>(Kiv_RelationCardinality(r1)) *
                                             Kiv_RelationCardinality(r2)));
    // Disjoint headings: every pair gives a tuple of its own.
    for (Kiv_RelationIter t1 = Kiv_RelationBegin(r1); t1 != Kiv_RelationEnd(r1); ++t1) {
        for (Kiv_RelationIter t2 = Kiv_RelationBegin(r2); t2 != Kiv_RelationEnd(r2); ++t2) {
            Kiv_RelationPushBackDistinct(result, combine(heading, placement, *t1, *t2));
        }
    }
    return result;
}

Kiv_Relation *Kiv_RelationDivide(Kiv_Relation *dividend, Kiv_Relation *divisor, Kiv_Relation *mediator,
                                 Kiv_ErrorInfo *errInfo)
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
    Kiv_Tuple *probe = Kiv_TupleNew(mediator->heading);
    ++probe->refCount;

    Kiv_Relation *quotient = Kiv_RelationNew(dividend->heading);
    for (Kiv_RelationIter t = Kiv_RelationBegin(dividend); t != Kiv_RelationEnd(dividend); ++t) {
        // The probe borrows the operands' values without references.
        for (int k = 0; k < dividendDegree; ++k) {
            probe->values[fromDividend[static_cast<size_t>(k)]] = (*t)->values[k];
        }
        bool pairedWithAll = true;
        for (Kiv_RelationIter s = Kiv_RelationBegin(divisor); s != Kiv_RelationEnd(divisor) && pairedWithAll; ++s) {
            for (int k = 0; k < divisorDegree; ++k) {
                probe->values[fromDivisor[static_cast<size_t>(k)]] = (*s)->values[k];
            }
            pairedWithAll = Kiv_RelationFind(mediator, probe, nullptr) != Kiv_RelationEnd(mediator);
        }
        if (pairedWithAll) {
            Kiv_RelationPushBackDistinct(quotient, *t);
        }
    }
    std::memset(probe->values, 0, sizeof(Tcl_Obj *) * static_cast<size_t>(Kiv_RelationDegree(mediator)));
    Kiv_TupleUnreference(probe);
    return quotient;
}

} // extern "C"
