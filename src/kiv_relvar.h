/*
 * Relation variables: the per-interpreter registry, the relvar record with
 * its identifier indexes, the transaction stack and the undo log that lets
 * a failed command or level take back exactly what it changed.
 */
#ifndef KIV_RELVAR_H
#define KIV_RELVAR_H

#include <tcl.h>

#include "kiv_error.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_relvarindex.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kiv_RelvarTrace Kiv_RelvarTrace;  /* kiv_relvartrace.h */
typedef struct Kiv_Constraint Kiv_Constraint;    /* kiv_constraint.h */
typedef struct Kiv_RelvarUndoLog Kiv_RelvarUndoLog; /* private to kiv_relvar.cpp */
typedef struct Kiv_RelvarOrder Kiv_RelvarOrder;     /* private to kiv_relvar.cpp */
typedef struct Kiv_RelvarPending Kiv_RelvarPending; /* private to kiv_relvar.cpp */

typedef struct Kiv_RelvarInfo {
    Kiv_PtrVector *transactions;     /* Kiv_RelvarTransaction *, innermost last; owned */
    Tcl_HashTable relvarTable;       /* qualified name -> Kiv_Relvar *; owns the relvars */
    Tcl_HashTable constraintTable;   /* qualified name -> Kiv_Constraint *; owns them */
    Kiv_RelvarTrace *evalTraces;     /* transaction traces, newest first */
    /* Added: */
    Kiv_RelvarUndoLog *undoLog;      /* every change made while a transaction is open */
    int bracketDepth;                /* open changing commands, eval bodies and trace runs */
    Tcl_Interp *interp;              /* the interpreter it belongs to */
    struct Kiv_RelvarTransaction *spareTransaction; /* an ended record kept for
                                        the next transaction, or NULL; owned */
} Kiv_RelvarInfo;

/*
 * One identifier. The index maps the identifier values of each tuple of
 * the relvar to that tuple, on which its entry holds a reference, and to
 * the tuple's order key (see Kiv_RelvarOrder in kiv_relvar.cpp), from which
 * the tuple's position follows, so deleting a tuple renumbers nothing here.
 * Read the indexes through Kiv_RelvarFindById / Kiv_RelvarFindByIdAttrs /
 * Kiv_RelvarFindTupleById.
 */
typedef struct Kiv_RelvarId {
    Kiv_IntVector *idAttrs;    /* heading positions, ascending; NULL until filled */
    Kiv_RelvarIdIndex idIndex; /* initialised once idAttrs is set */
} Kiv_RelvarId;

typedef struct Kiv_Relvar {
    char *name;                  /* fully qualified; owned */
    Tcl_Obj *relObj;             /* the value, also held by the mirroring variable */
    Kiv_PtrVector *prevValues;   /* relations displaced by whole-value changes
                                    while a transaction is open, oldest first;
                                    one reference held on each, given back
                                    by undo */
    Kiv_PtrVector *constraints;  /* Kiv_Constraint *, not owned */
    Kiv_RelvarTrace *traces;     /* variable traces, newest first */
    int modifying;               /* a changing subcommand is at work on it */
    int traceOp;                 /* operation bit whose traces run, 64 suspended, or 0 */
    int idCount;
    /* Added, before the slots that trail the record: */
    Kiv_RelvarInfo *info;        /* the registry that owns the relvar */
    int mirrored;                /* the variable holds relObj under the relvar's trace */
    int deleting;                /* its deletion is under way (unset traces run) */
    Kiv_RelvarOrder *order;      /* the order keys of the relation's slots */
    Kiv_RelvarPending *pending;  /* tuples deleted but still in the relation's
                                    vector; see Kiv_RelvarDeleteTupleDeferred */
    Kiv_RelvarId identifiers[1]; /* idCount slots */
} Kiv_Relvar;

/* How a transaction was opened; `transaction end` and `rollback` end only
 * KIV_TRANS_BEGIN ones opened at the current bracket depth. */
typedef enum Kiv_RelvarTransOrigin {
    KIV_TRANS_IMPLICIT,
    KIV_TRANS_EVAL,
    KIV_TRANS_BEGIN
} Kiv_RelvarTransOrigin;

typedef struct Kiv_RelvarTransaction {
    int singleCommand;               /* 1 for the implicit transaction of one command */
    Kiv_PtrVector *modifiedRelvars;  /* Kiv_Relvar *, in order of first change; not owned */
    /* Added: */
    Kiv_RelvarTransOrigin origin;
    int bracketDepth;                /* the registry's bracket depth when it was opened */
    int undoMark;                    /* size of the undo log when it was opened */
} Kiv_RelvarTransaction;

/* --- Registry and records ------------------------------------------------ */

/* New registry attached to interp under keyName; Tcl frees it with the
 * interpreter through Kiv_RelvarDeleteInfo. */
Kiv_RelvarInfo *Kiv_RelvarNewInfo(const char *keyName, Tcl_Interp *interp);
/* Releases every relvar, constraint, transaction, logged change and
 * transaction trace of the registry. Runs no trace and restores nothing. */
void Kiv_RelvarDeleteInfo(ClientData clientData, Tcl_Interp *interp);
/* The relvar of exactly that fully qualified name, or NULL. */
Kiv_Relvar *Kiv_RelvarFind(Kiv_RelvarInfo *info, const char *name);
/* New relvar holding the empty relation of heading (one reference taken),
 * with idCnt empty identifier slots, entered in the registry; NULL (nothing
 * changed) if the name is taken. No mirroring variable is made here. */
Kiv_Relvar *Kiv_RelvarNew(Kiv_RelvarInfo *info, const char *name, Kiv_TupleHeading *heading, int idCnt);
/* Removes the relvar from the registry and frees it with all it owns. */
void Kiv_RelvarDelete(Kiv_RelvarInfo *info, Kiv_Relvar *relvar);

/* --- Identifier indexes and tuple primitives ------------------------------
 * Each keeps every identifier index in step with the relation, leaves the
 * relvar as it was when it refuses, and while a transaction is open records
 * what it did in the undo log; a change invalidates relObj's string. They
 * leave the relation's own tuple index unbuilt (a reader builds it).
 * relObj must be a "Relation" (see kiv::relvarRelation) and unshared
 * (Kiv_RelvarObjCopyOnShared). */

/* 1 if the tuple entered every identifier index as the tuple at position;
 * 0, indexes unchanged and IDENTITY_CONSTRAINT noted with the tuple's
 * string form, if an identifier value is taken. */
int Kiv_RelvarIdIndexTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple, int position, Kiv_ErrorInfo *errInfo);
/* Removes the tuple's entry from every identifier index; each must exist. */
void Kiv_RelvarIdUnindexTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple);
/* The number of the identifier whose attribute set is exactly attrs (any
 * order), or -1. attrs is not changed. */
int Kiv_RelvarFindIdentifier(Kiv_Relvar *relvar, Kiv_IntVector *attrs);
/* Iterator to the tuple whose values on identifier idNum equal the key
 * tuple's (its other values may be unset), or the relation's end. */
Kiv_RelationIter Kiv_RelvarFindById(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *key);
/* The same for a probe of any heading: probeAttrs lists, for each attribute
 * of identifier idNum in ascending heading order, the probe's position of
 * the value to match (types must be equal). */
Kiv_RelationIter Kiv_RelvarFindByIdAttrs(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *probe,
                                         Kiv_IntVector *probeAttrs);
/* The tuple of the relvar that Kiv_RelvarFindById would find, or NULL;
 * cheaper when the position is not needed. The relation still holds it. */
Kiv_Tuple *Kiv_RelvarFindTupleById(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *key);
/* Appends the tuple (reordered through orderMap when not NULL). 1 if
 * inserted; 0 with DUPLICATE_TUPLE or IDENTITY_CONSTRAINT noted. A tuple
 * with a reference count of 0 is consumed either way. */
int Kiv_RelvarInsertTuple(Kiv_Relvar *relvar, Kiv_Tuple *tuple, Kiv_IntVector *orderMap, Kiv_ErrorInfo *errInfo);
/* Deletes the tuple at iter; the tuples behind it keep their order. Returns
 * the iterator of the tuple now at that position (the end if it was last).
 * Pending deletions are carried out first. Nothing is renumbered: the cost
 * is moving the pointers behind it down. */
Kiv_RelationIter Kiv_RelvarDeleteTuple(Kiv_Relvar *relvar, Kiv_RelationIter iter);
/* Deletes the tuple at iter (found through an identifier index) in time
 * that does not depend on the cardinality: it leaves every identifier index
 * at once but stays in the relation's vector, pending, until
 * Kiv_RelvarFlushDeletions. Until then the vector holds tuples that are no
 * longer the relvar's: only the identifier lookups and the tuple primitives
 * may be used on it (kiv::relvarRawRelation). An insert or update of a
 * tuple equal to a pending one carries them out first, so iterators do not
 * survive those either. */
void Kiv_RelvarDeleteTupleDeferred(Kiv_Relvar *relvar, Kiv_RelationIter iter);
/* The same for the tuple whose values on identifier idNum equal the key
 * tuple's (as Kiv_RelvarFindTupleById finds it); 1 if there was one. The
 * lookup is the whole cost: neither its position nor its slot is read. */
int Kiv_RelvarDeleteByIdDeferred(Kiv_Relvar *relvar, int idNum, Kiv_Tuple *key);
/* Carries out the pending deletions in one pass over the relation, which
 * is then exactly the relvar's value (relObj's string is invalidated).
 * Iterators and positions taken before do not survive it; order keys do.
 * relObj must be a "Relation". */
void Kiv_RelvarFlushDeletions(Kiv_Relvar *relvar);
/* The number of deletions left pending. */
int Kiv_RelvarPendingDeletions(Kiv_Relvar *relvar);
/* Replaces the tuple at iter by newTuple (reordered through orderMap when
 * not NULL), keeping its position. 1 if replaced; 0 with DUPLICATE_TUPLE or
 * IDENTITY_CONSTRAINT noted (text: the new tuple's string form) and the old
 * tuple back in place and in the indexes. Never consumes newTuple: on 1
 * the relation holds it (or its reordered copy), on 0 it is the caller's. */
int Kiv_RelvarUpdateTuple(Kiv_Relvar *relvar, Kiv_RelationIter iter, Kiv_Tuple *newTuple, Kiv_IntVector *orderMap,
                          Kiv_ErrorInfo *errInfo);
/* Installs the value of newRelObj (a "Relation" of an equal heading, left
 * unchanged) in the relvar's own attribute order, after the pending
 * deletions (the displaced value is the relvar's exact value). 1 if installed; 0,
 * relvar unchanged, with IDENTITY_CONSTRAINT noted with the first tuple
 * that clashed. relObj stays the same object; its string is invalidated. */
int Kiv_RelvarSetRelation(Kiv_Relvar *relvar, Tcl_Obj *newRelObj, Kiv_ErrorInfo *errInfo);

/* --- Transactions ----------------------------------------------------------- */

/* 1 if any transaction is open. */
int Kiv_RelvarIsTransOnGoing(Kiv_RelvarInfo *info);
/* Pushes a new transaction (origin KIV_TRANS_IMPLICIT if singleCommand,
 * else KIV_TRANS_BEGIN; an eval sets KIV_TRANS_EVAL on the record returned)
 * at the current bracket depth and undo-log size. The registry owns it. */
Kiv_RelvarTransaction *Kiv_RelvarStartTransaction(Kiv_RelvarInfo *info, int singleCommand);
/* Adds relvar to the innermost transaction's modifiedRelvars; 1 if it was
 * not there yet. A transaction must be open. */
int Kiv_RelvarTransModifiedRelvar(Kiv_RelvarInfo *info, Kiv_Relvar *relvar);
/* Opens an implicit transaction when none is open and records relvar as
 * changed. 0 (nothing done) if the innermost transaction is implicit: a
 * changing command is running outside any explicit transaction. */
int Kiv_RelvarStartCommand(Kiv_RelvarInfo *info, Kiv_Relvar *relvar);
/* Number of entries in the undo log; changes made after a mark can be taken
 * back with Kiv_RelvarObjUndoTo. */
int Kiv_RelvarUndoMark(Kiv_RelvarInfo *info);
/* Depth of open brackets (changing commands, eval bodies, trace runs). */
int Kiv_RelvarBracketDepth(Kiv_RelvarInfo *info);

#ifdef __cplusplus
}

namespace kiv {

// The relation that relObj holds now, pending deletions included; relObj
// must already be a "Relation" (the callers are past relvarRawRelation).
inline Kiv_Relation *relvarCurrentRelation(Kiv_Relvar *relvar)
{
    KIV_ASSERT(relvar->relObj->typePtr == &Kiv_RelationObjType);
    return Kiv_RelationObjGetRelation(relvar->relObj);
}

// Makes relObj a "Relation" again if a script shimmered it and gives its
// relation, with the pending deletions carried out: exactly the relvar's
// value. Pointers into the relation (iterators, tuples) do not survive a
// script evaluation, and positions do not survive a script that reads the
// relvar's variable (which carries the pending deletions out): fetch them
// again after every script. TCL_ERROR only if the relvar's own string no
// longer parses.
int relvarRelation(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_Relation **relation);
// The same, leaving pending deletions in the relation: only for lookups
// through the identifier indexes and for the tuple primitives, whose cost
// must not depend on the cardinality.
int relvarRawRelation(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_Relation **relation);

// Initialises the index of an identifier slot whose idAttrs is set.
void relvarInitIdIndex(Kiv_RelvarId *slot);

// Removes the innermost transaction (which must be open) from the stack,
// keeping its record for the next one: every changing command outside an
// explicit transaction opens and ends one.
void relvarPopTransaction(Kiv_RelvarInfo *info);

// The undo log, for kiv_relvarobj: the relvar of the newest logged change
// (NULL when none), taking that change back (its relvar's relObj must be an
// unshared "Relation"), and forgetting every change after mark for good.
Kiv_Relvar *relvarNewestChange(Kiv_RelvarInfo *info);
void relvarUndoNewest(Kiv_RelvarInfo *info);
void relvarForgetChanges(Kiv_RelvarInfo *info, int mark);
} // namespace kiv
#endif

#endif
