// What the relvar unit tests share: a fixture whose interpreter carries a
// relvar registry, and the steps a changing handler takes (copy on shared,
// then a tuple primitive) written once, with a check that every identifier
// index agrees with the relation.
#ifndef TEST_RELVAR_SUPPORT_H
#define TEST_RELVAR_SUPPORT_H

#include <gtest/gtest.h>

#include <tcl.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kiv_relvar.h"
#include "kiv_relvarobj.h"
#include "kiv_test_support.h"

namespace kivtest {

class RelvarTest : public InterpTest {
protected:
    void SetUp() override
    {
        InterpTest::SetUp();
        info = Kiv_RelvarNewInfo("kiv", interp);
    }

    // Creates the relvar as the create subcommand does; the status, with
    // the error (if any) in the interpreter.
    int create(const char *name, const char *heading, std::initializer_list<const char *> ids)
    {
        kiv::ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_CREATE);
        Kiv_TupleHeading *h = Kiv_TupleHeadingNewFromObj(interp, str(heading), note.get());
        if (h == nullptr) {
            note.report(interp);
            return TCL_ERROR;
        }
        std::vector<Tcl_Obj *> lists;
        for (const char *id : ids) {
            lists.push_back(str(id));
        }
        return Kiv_RelvarObjNew(interp, info, name, h, static_cast<int>(lists.size()), lists.data(), note.get());
    }

    Kiv_Relvar *find(const char *name) { return Kiv_RelvarFind(info, name); }

    Kiv_Relation *relationOf(Kiv_Relvar *relvar)
    {
        Kiv_Relation *relation = nullptr;
        EXPECT_EQ(kiv::relvarRelation(interp, relvar, &relation), TCL_OK);
        return relation;
    }

    // A tuple of the relvar's attributes from a name-value list in heading
    // order, held until teardown.
    Kiv_Tuple *tuple(Kiv_Relvar *relvar, const char *nvList)
    {
        Tcl_Obj *obj = Kiv_TuplePartialSetFromObj(relationOf(relvar)->heading, interp, str(nvList), nullptr);
        EXPECT_NE(obj, nullptr) << nvList << ": " << result();
        return obj ? Kiv_TupleObjGetTuple(keep(obj)) : nullptr;
    }

    // The key tuple and identifier number that the words name; null, with
    // the error code in `code`, when they name none.
    Kiv_Tuple *key(Kiv_Relvar *relvar, const char *words, int *idNum)
    {
        int objc;
        Tcl_Obj **objv;
        EXPECT_EQ(Tcl_ListObjGetElements(interp, str(words), &objc, &objv), TCL_OK);
        kiv::ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_DELETEONE);
        Kiv_Tuple *k = Kiv_RelvarObjKeyTuple(interp, relvar, objc, objv, idNum, note.get());
        code = k ? "OK" : errorCode();
        return k;
    }

    // The tuple that the key words find, or the end iterator.
    Kiv_RelationIter lookUp(Kiv_Relvar *relvar, const char *words)
    {
        int idNum;
        Kiv_Tuple *k = key(relvar, words, &idNum);
        if (k == nullptr) {
            return nullptr;
        }
        Kiv_RelationIter found = Kiv_RelvarFindById(relvar, idNum, k);
        Kiv_TupleDelete(k);
        return found;
    }

    // The primitives as a handler calls them; each records the error code
    // of a refusal in `code` ("OK" when it succeeded).
    bool insert(Kiv_Relvar *relvar, const char *nvList)
    {
        EXPECT_EQ(Kiv_RelvarObjCopyOnShared(interp, info, relvar), TCL_OK);
        kiv::ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_INSERT);
        bool done = Kiv_RelvarInsertTuple(relvar, tuple(relvar, nvList), nullptr, note.get()) != 0;
        code = reportedCode(note);
        return done;
    }

    bool deleteByKey(Kiv_Relvar *relvar, const char *keyWords)
    {
        EXPECT_EQ(Kiv_RelvarObjCopyOnShared(interp, info, relvar), TCL_OK);
        Kiv_RelationIter found = lookUp(relvar, keyWords);
        if (found == nullptr || found == relationOf(relvar)->finish) {
            return false;
        }
        Kiv_RelvarDeleteTuple(relvar, found);
        return true;
    }

    bool updateByKey(Kiv_Relvar *relvar, const char *keyWords, const char *nvList)
    {
        EXPECT_EQ(Kiv_RelvarObjCopyOnShared(interp, info, relvar), TCL_OK);
        Kiv_Tuple *newTuple = tuple(relvar, nvList);
        Kiv_RelationIter found = lookUp(relvar, keyWords);
        if (found == nullptr || found == relationOf(relvar)->finish) {
            return false;
        }
        kiv::ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_UPDATEONE);
        bool done = Kiv_RelvarUpdateTuple(relvar, found, newTuple, nullptr, note.get()) != 0;
        code = reportedCode(note);
        return done;
    }

    bool setValue(Kiv_Relvar *relvar, const char *value)
    {
        EXPECT_EQ(Kiv_RelvarObjCopyOnShared(interp, info, relvar), TCL_OK);
        Tcl_Obj *obj = str(value);
        EXPECT_NE(rel(obj), nullptr);
        kiv::ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_SET);
        bool done = Kiv_RelvarSetRelation(relvar, obj, note.get()) != 0;
        code = reportedCode(note);
        return done;
    }

    // The relvar's string form, generated afresh from its relation.
    std::string value(Kiv_Relvar *relvar)
    {
        relationOf(relvar);
        return Tcl_GetString(relvar->relObj);
    }

    // Every identifier index holds exactly the relation's tuples, each
    // finding its own position.
    ::testing::AssertionResult indexed(Kiv_Relvar *relvar)
    {
        Kiv_Relation *relation = relationOf(relvar);
        for (int id = 0; id < relvar->idCount; ++id) {
            if (relvar->identifiers[id].idIndex.numEntries != Kiv_RelationCardinality(relation)) {
                return ::testing::AssertionFailure() << "identifier " << id << " holds "
                                                     << relvar->identifiers[id].idIndex.numEntries << " entries";
            }
            for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter) {
                if (Kiv_RelvarFindById(relvar, id, *iter) != iter) {
                    return ::testing::AssertionFailure()
                           << "identifier " << id << " misses position " << (iter - relation->start);
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    Kiv_RelvarInfo *info = nullptr;
    std::string code;
};

} // namespace kivtest

#endif
