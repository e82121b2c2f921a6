# Times single-tuple relvar changes and lookups by identifier against the
# same work on an SQLite table with a PRIMARY KEY, in an in-memory database in
# the same tclsh, and measures the peak memory of a large relvar against the
# same relation value alone (each in a child tclsh of its own).
#
#   tclsh bench/relvar_vs_sqlite.tcl ?-builddir DIR? ?-runs N? ?-sizes {N ...}?
#                                    ?-only PATTERN? ?-memory N? ?-nomemory?
#                                    ?-minops N? ?-budget SECONDS?
#
# -builddir  folder holding libkiv and pkgIndex.tcl (default: $KIV_BUILD_DIR,
#            else build-bench/ at the top of the tree)
# -runs      timed runs per measurement (default 3; sizes above 100,000 get 1,
#            after an untimed one; smaller sizes get as many more as make
#            -minops operations of each workload in all)
# -minops    operations per workload and size, summed over the runs, below
#            which a small size gets more runs (default 200000), so that the
#            median at 1,000 tuples is not that of runs of a millisecond
# -sizes     relvar sizes (default 1000 10000 100000 1000000)
# -only      glob pattern on workload names, e.g. -only insert*
# -memory    tuples of the memory comparison (default 1000000)
# -nomemory  skip the memory comparison
# -budget    seconds: a workload whose kiv time, projected from the two sizes
#            before, would exceed this is skipped at the next size (default 300)

package require Tcl 8.6

# --- Options ---------------------------------------------------------------

set benchScript [file normalize [info script]]
set topDir [file dirname [file dirname $benchScript]]
array set opt [list -builddir "" -runs 3 -sizes {1000 10000 100000 1000000} -only * \
    -memory 1000000 -nomemory 0 -budget 300 -minops 200000 -memory-child ""]
source [file join [file dirname $benchScript] bench_common.tcl]
benchOptions relvar_vs_sqlite opt {-nomemory} $argv
set opt(-builddir) [benchBuildDir $opt(-builddir) $topDir]

set auto_path [linsert $auto_path 0 $opt(-builddir)]
set kivVersion [package require kiv]
if {[info commands ::kiv::relvar] eq ""} {
    puts stderr "relvar_vs_sqlite: this build of kiv has no ::kiv::relvar"
    exit 1
}
set heading {id int name string g int}

# --- Memory: one child process per case ------------------------------------

proc peakKb {} {
    set f [open /proc/self/status]
    set status [read $f]
    close $f
    regexp {VmHWM:\s+(\d+) kB} $status -> kb
    return $kb
}

# The rows every case builds first, so that the cases differ only in what
# they keep: the ids in order, names and a small group number.
proc memoryRows {n} {
    set rows {}
    for {set i 0} {$i < $n} {incr i} {
        lappend rows [list $i name$i [expr {$i % 10}]]
    }
    return $rows
}

# Child mode: builds one case and prints its peak resident size in kB.
if {$opt(-memory-child) ne ""} {
    lassign $opt(-memory-child) kind n
    set rows [memoryRows $n]
    switch -- $kind {
        rows {}
        value {
            set value [::kiv::relation table $heading {*}$rows]
            ::kiv::relation cardinality $value
        }
        relvar-set {
            ::kiv::relvar create ::R $heading id
            ::kiv::relvar set ::R [::kiv::relation table $heading {*}$rows]
        }
        relvar-insert {
            ::kiv::relvar create ::R $heading id
            foreach row $rows {
                lassign $row id name g
                ::kiv::relvar insert ::R [list id $id name $name g $g]
            }
        }
    }
    puts [peakKb]
    exit 0
}

proc memoryChild {kind n} {
    global opt benchScript
    set cmd [list [info nameofexecutable] $benchScript -builddir $opt(-builddir) \
        -memory-child [list $kind $n]]
    string trim [exec {*}$cmd]
}

proc memoryReport {n} {
    set kb [dict create]
    foreach kind {rows value relvar-insert relvar-set} {
        dict set kb $kind [memoryChild $kind $n]
    }
    set base [dict get $kb rows]
    set value [expr {[dict get $kb value] - $base}]
    puts ""
    puts "peak memory (VmHWM) with $n tuples, each case in a child tclsh; net = minus the rows alone"
    puts [format "%-28s %12s %12s %12s" case "peak MB" "net MB" "net / value"]
    puts [string repeat - 68]
    foreach kind {rows value relvar-insert relvar-set} {
        set peak [dict get $kb $kind]
        set net [expr {$peak - $base}]
        set ratio [expr {$kind in {rows value} ? "-" : [format %.2f [expr {double($net) / max($value, 1)}]]}]
        puts [format "%-28s %12.1f %12.1f %12s" [memoryLabel $kind] [expr {$peak / 1024.0}] [expr {$net / 1024.0}] $ratio]
    }
}

proc memoryLabel {kind} {
    dict get {
        rows            "rows (Tcl lists) alone"
        value           "relation value"
        relvar-insert   "relvar, N inserts"
        relvar-set      "relvar, relvar set"
    } $kind
}

# --- Timing helpers --------------------------------------------------------

package require sqlite3
sqlite3 db :memory:

# Microseconds that `body` takes in the caller's frame.
proc timed {body} {
    set t0 [clock microseconds]
    uplevel 1 $body
    expr {[clock microseconds] - $t0}
}

proc check {what got expected} {
    if {$got != $expected} {
        error "$what: got $got, expected $expected"
    }
}

# A fixed permutation of 0..n-1 (a small LCG, so every run and build sees
# the same order): lookups, updates and deletes visit the keys out of order.
proc shuffled {n} {
    set keys {}
    for {set i 0} {$i < $n} {incr i} { lappend keys $i }
    set lcg 12345
    for {set i [expr {$n - 1}]} {$i > 0} {incr i -1} {
        set lcg [expr {($lcg * 1103515245 + 12345) % 2147483648}]
        set j [expr {($lcg >> 8) % ($i + 1)}]
        set tmp [lindex $keys $i]
        lset keys $i [lindex $keys $j]
        lset keys $j $tmp
    }
    return $keys
}

proc freshRelvar {} {
    global heading
    if {[::kiv::relvar exists ::R]} {
        ::kiv::relvar unset ::R
    }
    ::kiv::relvar create ::R $heading id
}

proc freshTable {} {
    db eval {DROP TABLE IF EXISTS t}
    db eval {CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, g INTEGER)}
}

# --- Workloads -------------------------------------------------------------

# One run of every workload at size n on both sides, except those in
# `skip`; returns a dict from workload to {kivUs sqlUs}.
proc oneRun {n rows pairs keys value skip} {
    set times [dict create]

    # N single-tuple inserts, then lookups, updates and deletes by identifier
    freshRelvar
    set kiv [timed { foreach nv $pairs { ::kiv::relvar insert ::R $nv } }]
    check "relvar inserts" [::kiv::relation cardinality $::R] $n
    freshTable
    set sql [timed {
        db transaction {
            foreach row $rows {
                lassign $row id name g
                db eval {INSERT INTO t VALUES ($id, $name, $g)}
            }
        }
    }]
    check "sqlite inserts" [db eval {SELECT count(*) FROM t}] $n
    dict set times insert [list $kiv $sql]

    set kiv [timed { foreach k $keys { ::kiv::relvar restrictone ::R id $k } }]
    set sql [timed { foreach k $keys { db eval {SELECT * FROM t WHERE id = $k} } }]
    set probe [lindex $keys end]
    check "restrictone" [::kiv::relation cardinality [::kiv::relvar restrictone ::R id $probe]] 1
    dict set times restrictone [list $kiv $sql]

    set kiv [timed { foreach k $keys { ::kiv::relvar updateone ::R t [list id $k] {::kiv::tuple update $t g 99} } }]
    set sql [timed { db transaction { foreach k $keys { db eval {UPDATE t SET g = 99 WHERE id = $k} } } }]
    check "updateone" [::kiv::tuple extract [::kiv::relation tuple [::kiv::relvar restrictone ::R id $probe]] g] 99
    check "sqlite update" [db eval {SELECT count(*) FROM t WHERE g = 99}] $n
    dict set times updateone [list $kiv $sql]

    if {"deleteone" ni $skip} {
        # deleteone leaves its tuples in the relation until the value is
        # read; the read that carries those deletions out is timed with them.
        set kiv [timed {
            foreach k $keys { ::kiv::relvar deleteone ::R id $k }
            set left [::kiv::relation cardinality $::R]
        }]
        set sql [timed { db transaction { foreach k $keys { db eval {DELETE FROM t WHERE id = $k} } } }]
        check "deleteone" $left 0
        check "sqlite delete" [db eval {SELECT count(*) FROM t}] 0
        dict set times deleteone [list $kiv $sql]
    }

    # the same inserts inside one eval; SQLite's side is its inserts again
    freshRelvar
    set kiv [timed { ::kiv::relvar eval { foreach nv $pairs { ::kiv::relvar insert ::R $nv } } }]
    check "inserts in eval" [::kiv::relation cardinality $::R] $n
    dict set times insert-eval [list $kiv [lindex [dict get $times insert] 1]]

    # a whole value at once, against refilling the table from another one
    freshRelvar
    set kiv [timed { ::kiv::relvar set ::R $value }]
    check "set" [::kiv::relation cardinality $::R] $n
    freshTable
    set sql [timed { db transaction { db eval {DELETE FROM t; INSERT INTO t SELECT * FROM src} } }]
    check "sqlite refill" [db eval {SELECT count(*) FROM t}] $n
    dict set times set [list $kiv $sql]

    ::kiv::relvar unset ::R
    return $times
}

set workloads {
    insert       {N `relvar insert` of one tuple}      {N INSERT with variables, one transaction}
    insert-eval  {the same N inserts in one `relvar eval`} {the same INSERTs}
    restrictone  {N `relvar restrictone R id $k`}      {N SELECT * WHERE id = $k}
    updateone    {N `relvar updateone` by id}          {N UPDATE ... WHERE id = $k, one transaction}
    deleteone    {N `relvar deleteone R id $k`}        {N DELETE ... WHERE id = $k, one transaction}
    set          {`relvar set` of an N-tuple value}    {DELETE + INSERT INTO t SELECT * FROM src}
}

proc formatLine {args} {
    format "%-12s %9s %11s %11s %9s %9s %8s  %s" {*}$args
}

# The workloads whose kiv time at size n, projected from their growth over
# the two sizes measured before, would exceed the budget.
proc overBudget {n perSize} {
    global opt
    set sizes [lsort -integer [dict keys $perSize]]
    if {[llength $sizes] < 2} {
        return {}
    }
    lassign [lrange $sizes end-1 end] before last
    set skip {}
    dict for {workload times} [dict get $perSize $last] {
        if {![dict exists $perSize $before $workload]} continue
        set us [lindex $times 0]
        set usBefore [lindex [dict get $perSize $before $workload] 0]
        # The time per operation taken to grow as a power of the size.
        set exponent [expr {max(0.0, log($us / max($usBefore, 1e-9)) / log(double($last) / $before))}]
        set projected [expr {$us * pow(double($n) / $last, $exponent) * $n / 1e6}]
        if {$workload ne "set" && $projected > $opt(-budget)} {
            lappend skip $workload
        }
    }
    return $skip
}

# Runs every workload at one size (but those in `skip`); prints one line per
# workload and returns a dict from workload to the kiv and the SQLite time
# per operation in microseconds.
proc benchSize {n runs skip} {
    global heading opt workloads
    set rows {}
    set pairs {}
    for {set i 0} {$i < $n} {incr i} {
        set row [list $i name$i [expr {$i % 10}]]
        lappend rows $row
        lappend pairs [list id $i name name$i g [expr {$i % 10}]]
    }
    # Both sides get values that already have their string forms.
    string length $rows
    string length $pairs
    set keys [shuffled $n]
    string length $keys
    set value [::kiv::relation table $heading {*}$rows]
    db eval {DROP TABLE IF EXISTS src}
    db eval {CREATE TABLE src (id INTEGER PRIMARY KEY, name TEXT, g INTEGER)}
    db transaction {
        foreach row $rows {
            lassign $row id name g
            db eval {INSERT INTO src VALUES ($id, $name, $g)}
        }
    }

    # A single timed run would charge the first touch of fresh memory to
    # whichever workload comes first (insert, on both sides): an untimed run
    # lets the allocators take their pages from the system before it.
    if {$runs == 1} {
        oneRun $n $rows $pairs $keys $value $skip
    }
    set all {}
    for {set run 0} {$run < $runs} {incr run} {
        lappend all [oneRun $n $rows $pairs $keys $value $skip]
    }
    set perOp [dict create]
    foreach {workload kivWhat sqlWhat} $workloads {
        if {![string match $opt(-only) $workload]} continue
        if {$workload in $skip} {
            puts [formatLine $workload $n - - - - - "skipped: projected kiv time over the -budget of $opt(-budget) s"]
            continue
        }
        set kiv [median [lmap r $all { lindex [dict get $r $workload] 0 }]]
        set sql [median [lmap r $all { lindex [dict get $r $workload] 1 }]]
        set ops [expr {$workload eq "set" ? 1 : $n}]
        set kivOp [expr {double($kiv) / $ops}]
        dict set perOp $workload [list $kivOp [expr {double($sql) / $ops}]]
        puts [formatLine $workload $n [format %.2f [expr {$kiv / 1000.0}]] [format %.2f [expr {$sql / 1000.0}]] \
            [format %.3f $kivOp] [format %.3f [expr {double($sql) / $ops}]] [format %.2f [expr {double($kiv) / max($sql, 1)}]] \
            "kiv: $kivWhat; SQLite: $sqlWhat"]
        flush stdout
    }
    db eval {DROP TABLE src}
    return $perOp
}

# --- Main ------------------------------------------------------------------

set loadedFrom ""
foreach pair [info loaded] {
    if {[lindex $pair 1] eq "Kiv"} { set loadedFrom [lindex $pair 0] }
}
puts "kiv $kivVersion ($loadedFrom)"
puts "Tcl [info patchlevel], SQLite [db version]"
puts "medians of at least $opt(-runs) runs and $opt(-minops) operations (1 run above 100,000 tuples, after an untimed one);"
puts "one identifier {id}; SQLite: id INTEGER PRIMARY KEY"
puts "times in ms for all N operations, per operation in us; ratio = kiv / SQLite"
puts ""
puts [formatLine workload tuples "kiv ms" "sqlite ms" "kiv us" "sql us" ratio what]
puts [string repeat - 110]
set perSize [dict create]
foreach n $opt(-sizes) {
    set runs [expr {$n > 100000 ? 1 : max($opt(-runs), ($opt(-minops) + $n - 1) / $n)}]
    dict set perSize $n [benchSize $n $runs [overBudget $n $perSize]]
}

# Growth: the time of one operation at the largest size over the smallest.
set sizes [lsort -integer [dict keys $perSize]]
if {[llength $sizes] > 1} {
    set small [lindex $sizes 0]
    set large [lindex $sizes end]
    puts ""
    puts "time per operation at $large tuples over that at $small (1.0 = no growth; SQLite's for"
    puts "comparison, since caches and memory make every store slower when it grows)"
    puts [format "%-12s %8s %8s" workload kiv sqlite]
    dict for {workload base} [dict get $perSize $small] {
        if {$workload eq "set"} continue
        if {![dict exists $perSize $large $workload]} {
            puts [format "%-12s %8s" $workload skipped]
            continue
        }
        lassign [dict get $perSize $large $workload] kivUs sqlUs
        lassign $base kivBase sqlBase
        puts [format "%-12s %8.2f %8.2f" $workload [expr {$kivUs / max($kivBase, 1e-9)}] [expr {$sqlUs / max($sqlBase, 1e-9)}]]
    }
}

if {!$opt(-nomemory)} {
    memoryReport $opt(-memory)
}
