// Record-level costs of the hash join and of index insertion, measured
// through the C interface alone: no command dispatch, no string forms, no
// Tcl_Obj conversions. Compare with bench/relation_vs_sqlite.tcl to see what
// the Tcl layer adds.
#include <benchmark/benchmark.h>

#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiv_joinmap.h"
#include "kiv_relation.h"
#include "kiv_relationjoin.h"
#include "kiv_memory.h"

namespace {

const bool tclReady = (Tcl_FindExecutable(nullptr), true);

Kiv_TupleHeading *keyedHeading(const char *valueName)
{
    Kiv_TupleHeading *heading = Kiv_TupleHeadingNew(2);
    Kiv_TupleHeadingPushBack(heading, Kiv_AttributeNewTclType("k", "int"));
    Kiv_TupleHeadingPushBack(heading, Kiv_AttributeNewTclType(valueName, "string"));
    return heading;
}

// Values of one data set, made once and shared by every tuple built from it,
// as the values of a parsed relation are shared with its tuples.
struct Values {
    std::vector<Tcl_Obj *> keys;
    std::vector<Tcl_Obj *> texts;

    Values(int n, const char *prefix)
    {
        for (int i = 0; i < n; ++i) {
            Tcl_Obj *key = Tcl_NewIntObj(i);
            Tcl_GetString(key);
            Tcl_IncrRefCount(key);
            keys.push_back(key);
            std::string text = prefix + std::to_string(i);
            Tcl_Obj *obj = Tcl_NewStringObj(text.c_str(), -1);
            Tcl_IncrRefCount(obj);
            texts.push_back(obj);
        }
    }
    ~Values()
    {
        for (Tcl_Obj *obj : keys) {
            Tcl_DecrRefCount(obj);
        }
        for (Tcl_Obj *obj : texts) {
            Tcl_DecrRefCount(obj);
        }
    }
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
};

// A new tuple (reference count 0) holding value i of the set.
Kiv_Tuple *makeTuple(Kiv_TupleHeading *heading, const Values &values, int i)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(heading);
    tuple->values[0] = values.keys[i];
    Tcl_IncrRefCount(values.keys[i]);
    tuple->values[1] = values.texts[i];
    Tcl_IncrRefCount(values.texts[i]);
    return tuple;
}

Kiv_Relation *makeRelation(const char *valueName, const Values &values)
{
    Kiv_Relation *relation = Kiv_RelationNew(keyedHeading(valueName));
    int n = (int)values.keys.size();
    Kiv_RelationReserve(relation, n);
    for (int i = 0; i < n; ++i) {
        if (!Kiv_RelationPushBack(relation, makeTuple(relation->heading, values, i), nullptr)) {
            std::fprintf(stderr, "bench_records: duplicate tuple %d\n", i);
            std::abort();
        }
    }
    return relation;
}

// The join attributes of r1 and r2, as the join subcommand pairs them.
Kiv_JoinMap *naturalMap(Kiv_Relation *r1, Kiv_Relation *r2)
{
    Kiv_JoinMap *map = Kiv_JoinMapNew(0, 0);
    Kiv_TupleHeadingCommonAttributes(r1->heading, r2->heading, map);
    return map;
}

// Join of two relations of N tuples on an int key, 1:1: index r2, probe
// with every tuple of r1, build and index the N result tuples, free them.
void BM_RelationJoin(benchmark::State &state)
{
    int n = (int)state.range(0);
    Values left(n, "a");
    Values right(n, "b");
    Kiv_Relation *r1 = makeRelation("a", left);
    Kiv_Relation *r2 = makeRelation("b", right);
    for (auto _ : state) {
        Kiv_JoinMap *map = naturalMap(r1, r2);
        Kiv_ErrorInfo errInfo;
        Kiv_ErrorInfoSetCmd(&errInfo, KIV_CMD_RELATION, KIV_OPT_JOIN);
        Kiv_Relation *joined = Kiv_RelationJoin(r1, r2, map, &errInfo);
        if (joined == nullptr || Kiv_RelationCardinality(joined) != n) {
            state.SkipWithError("join failed or gave the wrong cardinality");
            break;
        }
        Kiv_RelationDelete(joined);
        Kiv_JoinMapDelete(map);
    }
    state.SetItemsProcessed(state.iterations() * n);
    Kiv_RelationDelete(r1);
    Kiv_RelationDelete(r2);
}

// The matching alone: index r2 by the key and probe it with r1's tuples;
// the difference to BM_RelationJoin is the cost of the result relation.
void BM_RelationFindJoinTuples(benchmark::State &state)
{
    int n = (int)state.range(0);
    Values left(n, "a");
    Values right(n, "b");
    Kiv_Relation *r1 = makeRelation("a", left);
    Kiv_Relation *r2 = makeRelation("b", right);
    for (auto _ : state) {
        Kiv_JoinMap *map = naturalMap(r1, r2);
        Kiv_RelationFindJoinTuples(r1, r2, map);
        if (Kiv_JoinMapTupleSize(map) != n) {
            state.SkipWithError("wrong number of tuple pairs");
            break;
        }
        Kiv_JoinMapDelete(map);
    }
    state.SetItemsProcessed(state.iterations() * n);
    Kiv_RelationDelete(r1);
    Kiv_RelationDelete(r2);
}

// Index insertion: N fresh tuples pushed into a relation reserved for them.
// Making the tuples and freeing the relation are not timed.
void BM_RelationPushBack(benchmark::State &state)
{
    int n = (int)state.range(0);
    Values values(n, "v");
    Kiv_TupleHeading *heading = keyedHeading("v");
    ++heading->refCount; // the benchmark holds it across the relations it makes
    std::vector<Kiv_Tuple *> tuples(n);
    for (auto _ : state) {
        state.PauseTiming();
        Kiv_Relation *relation = Kiv_RelationNew(heading);
        Kiv_RelationReserve(relation, n);
        for (int i = 0; i < n; ++i) {
            tuples[i] = makeTuple(heading, values, i);
        }
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            Kiv_RelationPushBack(relation, tuples[i], nullptr);
        }
        state.PauseTiming();
        if (Kiv_RelationCardinality(relation) != n) {
            state.SkipWithError("push dropped tuples");
        }
        Kiv_RelationDelete(relation);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    Kiv_TupleHeadingUnreference(heading);
}

BENCHMARK(BM_RelationJoin)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelationFindJoinTuples)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelationPushBack)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
