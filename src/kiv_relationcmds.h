// The subcommand handlers of ::kiv::relation, grouped by the file that
// defines them, and the small ownership guards that they share. Handlers
// take the command's whole argument vector and never change their operands.
#ifndef KIV_RELATIONCMDS_H
#define KIV_RELATIONCMDS_H

#include <tcl.h>

#include "kiv_relation.h"
#include "kiv_vector.h"

namespace kiv {

// Owns a record that no holder has taken yet (a relation under construction,
// a scratch vector): deleted on every exit unless handed on with release().
template <class T, void (*Delete)(T *)>
class Owned {
public:
    explicit Owned(T *record = nullptr) : record_(record) {}
    ~Owned() { reset(nullptr); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    T *get() const { return record_; }
    T *operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }
    T *release()
    {
        T *r = record_;
        record_ = nullptr;
        return r;
    }
    void reset(T *record)
    {
        if (record_ != nullptr && record_ != record) {
            Delete(record_);
        }
        record_ = record;
    }

private:
    T *record_;
};

using OwnedRelation = Owned<Kiv_Relation, Kiv_RelationDelete>;
using OwnedIntVector = Owned<Kiv_IntVector, Kiv_IntVectorDelete>;

// kiv_relationinspectcmd.cpp: construction and inspection.
int RelationArrayCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationAssignCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationAttributesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationBodyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationCardinalityCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationDegreeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationEmptyofCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationExtractCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationFromlistCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationHeadingCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIsCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIsemptyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIsnotemptyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIssametypeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationListCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTableCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTupleCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationsetcmd.cpp: set operations, insertion, renaming, projection.
int RelationDunionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationEliminateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationInsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIntersectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationMinusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationProjectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationRenameCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUinsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUnionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationjoincmd.cpp: join, semijoin, semiminus, compose, times, divide.
int RelationComposeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationDivideCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationJoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationSemijoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationSemiminusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTimesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationevalcmd.cpp: restrict, restrictwith, foreach, update, extend,
// summarize, summarizeby; they run the caller's expressions and scripts.
int RelationExtendCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationForeachCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationRestrictCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationRestrictWithCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationSummarizeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationSummarizebyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUpdateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationordercmd.cpp: tag, rank, tclose.
int RelationRankCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTagCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTcloseCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationgroupcmd.cpp: group, ungroup, wrap, unwrap.
int RelationGroupCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUngroupCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUnwrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationWrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

} // namespace kiv

#endif
