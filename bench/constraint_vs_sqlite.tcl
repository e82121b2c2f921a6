# Times constraint checking at the end of each transaction: single-tuple
# changes of relvars under an association and a partition, against the
# same work in an in-memory SQLite database with FOREIGN KEY ... REFERENCES
# and PRAGMA foreign_keys=ON, in the same tclsh.
#
#   tclsh bench/constraint_vs_sqlite.tcl ?-builddir DIR? ?-runs N? ?-sizes {N ...}?
#
# -builddir  folder holding libkiv and pkgIndex.tcl (default: $KIV_BUILD_DIR,
#            else build-bench/ at the top of the tree)
# -runs      timed runs per measurement, the best one counts (default 3)
# -sizes     numbers of tuples (default 1000 10000 100000)
#
# Each line gives the workload, N, and microseconds per tuple for kiv and
# for SQLite, and their ratio.

package require Tcl 8.6
package require sqlite3

set topDir [file dirname [file dirname [file normalize [info script]]]]
array set opt [list -builddir "" -runs 3 -sizes {1000 10000 100000}]
foreach {word value} $argv {
    if {![info exists opt($word)]} {
        puts stderr "constraint_vs_sqlite: unknown option \"$word\" (known: -builddir -runs -sizes)"
        exit 2
    }
    set opt($word) $value
}
if {$opt(-builddir) eq ""} {
    set opt(-builddir) [expr {[info exists env(KIV_BUILD_DIR)] && $env(KIV_BUILD_DIR) ne ""
                              ? $env(KIV_BUILD_DIR) : [file join $topDir build-bench]}]
}
set auto_path [linsert $auto_path 0 [file normalize $opt(-builddir)]]
package require kiv
namespace import ::kiv::relvar

# Microseconds per tuple of the best of the runs; `setup` runs untimed first.
proc best {n setup body} {
    set least Inf
    for {set run 0} {$run < $::opt(-runs)} {incr run} {
        uplevel #0 $setup
        set t [lindex [time {uplevel #0 $body}] 0]
        set least [expr {min($least, $t)}]
    }
    expr {$least / double($n)}
}

proc kivClean {} {
    relvar constraint delete {*}[relvar constraint names]
    relvar unset {*}[relvar names]
}

# Departments 0..99, referred to by N employees through dept.
proc kivDepts {constrained} {
    kivClean
    relvar create Dept {dept int} dept
    relvar create Emp {id int dept int} id
    relvar eval {
        for {set d 0} {$d < 100} {incr d} { relvar insert Dept [list dept $d] }
    }
    if {$constrained} {
        relvar association WorksIn Emp dept * Dept dept 1
    }
}

proc sqlDepts {fk} {
    catch {db close}
    sqlite3 db :memory:
    db eval "PRAGMA foreign_keys=[expr {$fk ? "ON" : "OFF"}]"
    db eval {CREATE TABLE dept(dept INTEGER PRIMARY KEY)}
    db eval {CREATE TABLE emp(id INTEGER PRIMARY KEY, dept INTEGER NOT NULL REFERENCES dept(dept))}
    db transaction {
        for {set d 0} {$d < 100} {incr d} { db eval {INSERT INTO dept VALUES($d)} }
    }
}

proc kivInsertEach {n} {
    for {set i 0} {$i < $n} {incr i} { relvar insert Emp [list id $i dept [expr {$i % 100}]] }
}
proc sqlInsertEach {n} {
    for {set i 0} {$i < $n} {incr i} { set d [expr {$i % 100}]; db eval {INSERT INTO emp VALUES($i, $d)} }
}

proc report {name n kivUs sqlUs} {
    puts [format "%-28s %8d  kiv %8.2f us  sqlite %8.2f us  ratio %5.2f" $name $n $kivUs $sqlUs \
        [expr {$kivUs / $sqlUs}]]
}

foreach n $opt(-sizes) {
    set k [best $n {kivDepts 1} [list kivInsertEach $n]]
    set s [best $n {sqlDepts 1} [list sqlInsertEach $n]]
    report "insert, each its own" $n $k $s
    set k0 [best $n {kivDepts 0} [list kivInsertEach $n]]
    set s0 [best $n {sqlDepts 0} [list sqlInsertEach $n]]
    report "  same, no constraint" $n $k0 $s0
    puts [format "%-28s %8d  kiv with/without constraint %5.2f" "" $n [expr {$k / $k0}]]

    set k [best $n {kivDepts 1} [list relvar eval [list kivInsertEach $n]]]
    set s [best $n {sqlDepts 1} [list db transaction [list sqlInsertEach $n]]]
    report "insert, one transaction" $n $k $s

    # Newest first: deleting near the front of a relvar costs a renumbering
    # of the tuples behind, which is the relvar's cost, not the constraint's.
    set k [best $n {kivDepts 1; kivInsertEach $::n} \
        [list apply {{n} { for {set i $n} {[incr i -1] >= 0} {} { relvar deleteone Emp id $i } }} $n]]
    set s [best $n {sqlDepts 1; sqlInsertEach $::n} \
        [list apply {{n} { for {set i $n} {[incr i -1] >= 0} {} { db eval {DELETE FROM emp WHERE id = $i} } }} $n]]
    report "deleteone, each its own" $n $k $s

    # Each vehicle and its one subtype arrive in one transaction of their own.
    set k [best $n {
        kivClean
        relvar create Vehicle {vin int} vin
        relvar create Car {vin int} vin
        relvar create Truck {vin int} vin
        relvar partition Kind Vehicle vin Car vin Truck vin
    } [list apply {{n} {
        for {set i 0} {$i < $n} {incr i} {
            relvar eval {
                relvar insert Vehicle [list vin $i]
                relvar insert [expr {$i % 2 ? "Car" : "Truck"}] [list vin $i]
            }
        }
    }} $n]]
    set s [best $n {
        catch {db close}
        sqlite3 db :memory:
        db eval {PRAGMA foreign_keys=ON}
        db eval {CREATE TABLE vehicle(vin INTEGER PRIMARY KEY)}
        db eval {CREATE TABLE car(vin INTEGER PRIMARY KEY REFERENCES vehicle(vin))}
        db eval {CREATE TABLE truck(vin INTEGER PRIMARY KEY REFERENCES vehicle(vin))}
    } [list apply {{n} {
        for {set i 0} {$i < $n} {incr i} {
            db transaction {
                db eval {INSERT INTO vehicle VALUES($i)}
                if {$i % 2} { db eval {INSERT INTO car VALUES($i)} } else { db eval {INSERT INTO truck VALUES($i)} }
            }
        }
    }} $n]]
    report "partition, pair per eval" $n $k $s
}
