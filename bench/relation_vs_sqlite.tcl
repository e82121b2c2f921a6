# Times kiv's relation operators against the same work done by SQLite in an
# in-memory database, in one tclsh, and prints one line per workload and size
# with the median times and the ratio kiv / SQLite.
#
#   tclsh bench/relation_vs_sqlite.tcl ?-builddir DIR? ?-huge? ?-runs N?
#                                      ?-sizes {N ...}? ?-only PATTERN?
#
# -builddir  folder holding libkiv and pkgIndex.tcl (default: $KIV_BUILD_DIR,
#            else build-bench/ at the top of the tree)
# -huge      add 1,000,000 tuples to the default sizes
# -runs      timed runs per measurement at up to 100,000 tuples (default 5;
#            bigger sizes get 3)
# -sizes     explicit list of sizes instead of the defaults
# -only      glob pattern on workload names, e.g. -only join*

package require Tcl 8.6

# --- Options ---------------------------------------------------------------

set topDir [file dirname [file dirname [file normalize [info script]]]]
array set opt [list -builddir "" -huge 0 -runs 5 -sizes "" -only *]
source [file join [file dirname [file normalize [info script]]] bench_common.tcl]
benchOptions relation_vs_sqlite opt {-huge} $argv
set opt(-builddir) [benchBuildDir $opt(-builddir) $topDir]
if {$opt(-sizes) eq ""} {
    set opt(-sizes) {1000 10000 100000}
    if {$opt(-huge)} { lappend opt(-sizes) 1000000 }
}

set auto_path [linsert $auto_path 0 $opt(-builddir)]
set kivVersion [package require kiv]
set sqliteVersion [package require sqlite3]
set loadedFrom ""
foreach pair [info loaded] {
    if {[lindex $pair 1] eq "Kiv"} { set loadedFrom [lindex $pair 0] }
}
if {[file dirname $loadedFrom] ne $opt(-builddir)} {
    puts stderr "relation_vs_sqlite: kiv came from \"$loadedFrom\", not from $opt(-builddir)"
    exit 1
}
sqlite3 db :memory:

# --- Helpers ---------------------------------------------------------------

# Runs setup (untimed) and body (timed) `runs` times in the caller's frame;
# returns the median time of body in microseconds. The last result of body
# is left in the caller's variable `benchResult`.
proc measure {runs setup body} {
    set times {}
    for {set run 0} {$run < $runs} {incr run} {
        uplevel 1 $setup
        set t0 [clock microseconds]
        set result [uplevel 1 $body]
        set t1 [clock microseconds]
        lappend times [expr {$t1 - $t0}]
    }
    upvar 1 benchResult benchResult
    set benchResult $result
    return [median $times]
}

proc check {what kiv sql} {
    if {$kiv != $sql} {
        error "$what: kiv gives $kiv, SQLite gives $sql"
    }
}

# Whether this build of kiv has relation subcommand `name` yet.
proc kivHas {name} {
    catch {::kiv::relation $name} msg
    return [expr {![string match {bad subcommand*} $msg]}]
}

# A pure string copy of `value` (no internal form), so that converting it
# to a relation parses it.
proc freshString {value} {
    return [encoding convertfrom utf-8 [encoding convertto utf-8 $value]]
}

proc createTable {name columns rows} {
    db eval "DROP TABLE IF EXISTS $name"
    db eval "CREATE TABLE $name ([join $columns ,])"
    set names [lmap column $columns { lindex $column 0 }]
    set insert "INSERT INTO $name VALUES ([join [lmap n $names { string cat \$ $n }] ,])"
    db transaction {
        foreach row $rows {
            lassign $row {*}$names
            db eval $insert
        }
    }
}

proc ms {us} { format %.2f [expr {$us / 1000.0}] }
proc ratio {a b} { format %.2f [expr {double($a) / max($b, 1)}] }

proc report {workload size kivUs sqlUs {fetchUs ""} {note ""}} {
    set line [list $workload $size [ms $kivUs] [ms $sqlUs] [ratio $kivUs $sqlUs]]
    if {$fetchUs ne ""} {
        lappend line [ms $fetchUs] [ratio $kivUs $fetchUs]
    } else {
        lappend line - -
    }
    lappend line $note
    puts [formatLine $line]
    flush stdout
}

proc formatLine {line} {
    lassign $line workload size kiv sql ratio fetch fratio note
    format "%-16s %9s %10s %10s %8s %11s %9s  %s" $workload $size $kiv $sql $ratio $fetch $fratio $note
}

# --- Data ------------------------------------------------------------------

# Row lists are built once per size and given to both sides. Their string
# forms are generated up front, so every value object has both forms and
# neither side pays for formatting numbers the other gets for free.
proc makeData {n} {
    global data
    array unset data
    set tRows {}
    for {set i 0} {$i < $n} {incr i} {
        lappend tRows [list $i "name$i" [expr {$i % 10}]]
    }
    set data(t) $tRows

    set half [expr {$n / 2}]
    set r1 {}
    set r2 {}
    for {set i 0} {$i < $n} {incr i} {
        lappend r1 [list $i "s$i"]
        set j [expr {$i + $half}]
        lappend r2 [list $j "s$j"]
    }
    set data(r1) $r1
    set data(r2) $r2

    set a {}
    set b {}
    for {set i 0} {$i < $n} {incr i} {
        lappend a [list $i "a$i"]
        lappend b [list $i "b$i"]
    }
    set data(a) $a
    set data(b) $b

    set keys [expr {max($n / 10, 1)}]
    set a10 {}
    set b10 {}
    for {set i 0} {$i < $keys} {incr i} {
        lappend a10 [list $i "a$i"]
    }
    for {set i 0} {$i < $n} {incr i} {
        lappend b10 [list [expr {$i % $keys}] $i "b$i"]
    }
    set data(a10) $a10
    set data(b10) $b10

    foreach name [array names data] {
        string length $data($name)
    }
}

# Headings and SQL columns of the data sets, in the same attribute order.
array set heading {
    t   {k int v string g int}
    r1  {k int v string}
    r2  {k int v string}
    a   {k int a string}
    b   {k int b string}
    a10 {k int a string}
    b10 {k int j int b string}
}
proc sqlColumns {heading} {
    lmap {name type} $heading {
        list $name [expr {$type eq "string" ? "TEXT" : "INTEGER"}]
    }
}

# --- Workloads -------------------------------------------------------------

proc benchSize {n runs} {
    global data heading opt
    makeData $n
    set kr [dict create]
    foreach name [array names data] {
        createTable $name [sqlColumns $heading($name)] $data($name)
        dict set kr $name [::kiv::relation table $heading($name) {*}$data($name)]
    }
    foreach name {t r1 r2 a b a10 b10} { set $name [dict get $kr $name] }
    set tRows $data(t)
    set tHeading $heading(t)

    # build
    set buildSql 0
    if {[string match $opt(-only) build] || [string match $opt(-only) parse]} {
        set kivUs [measure $runs {unset -nocomplain built} {
            set built [::kiv::relation table $tHeading {*}$tRows]
            ::kiv::relation cardinality $built
        }]
        set kivCard $benchResult
        unset built
        set buildSql [measure $runs {
            db eval {DROP TABLE IF EXISTS tb; CREATE TABLE tb (k INTEGER, v TEXT, g INTEGER)}
        } {
            db transaction {
                foreach row $tRows {
                    lassign $row k v g
                    db eval {INSERT INTO tb VALUES ($k, $v, $g)}
                }
            }
        }]
        check build $kivCard [db eval {SELECT count(*) FROM tb}]
        db eval {DROP TABLE tb}
        if {[string match $opt(-only) build]} {
            report build $n $kivUs $buildSql "" "SQL: INSERT of each row, one transaction"
        }
    }

    # parse: the string form of t, parsed from a pure string each run
    if {[string match $opt(-only) parse]} {
        set text [freshString $t]
        set copies {}
        for {set i 0} {$i < $runs} {incr i} { lappend copies [freshString $text] }
        unset text
        set kivUs [measure $runs {
            set copy [lindex $copies 0]
            set copies [lreplace $copies 0 0]
        } {
            ::kiv::relation cardinality $copy
        }]
        check parse $benchResult $n
        unset copy
        set ns [expr {$kivUs * 1000.0 / $n}]
        report parse $n $kivUs $buildSql "" [format "kiv %.0f ns/tuple, vs SQLite inserts" $ns]
    }

    # joins: cardinality of the materialised join vs count(*) and fetching
    foreach {workload left right sqlL sqlR cols} {
        join-1:1  a   b   a   b   3
        join-1:10 a10 b10 a10 b10 4
        join-10:1 b10 a10 b10 a10 4
    } {
        if {![string match $opt(-only) $workload]} continue
        set L [set $left]
        set R [set $right]
        set kivUs [measure $runs {} { ::kiv::relation cardinality [::kiv::relation join $L $R] }]
        set kivCard $benchResult
        set countSql "SELECT count(*) FROM $sqlL JOIN $sqlR USING (k)"
        set fetchSql "SELECT * FROM $sqlL JOIN $sqlR USING (k)"
        set sqlUs [measure $runs {} { db eval $countSql }]
        check $workload $kivCard $benchResult
        set fetchUs [measure $runs {} { llength [db eval $fetchSql] }]
        check "$workload fetch" [expr {$kivCard * $cols}] $benchResult
        report $workload $n $kivUs $sqlUs $fetchUs "result $kivCard tuples"
    }

    # set operations on two relations overlapping by half
    foreach {workload sqlOp} {union UNION intersect INTERSECT minus EXCEPT} {
        if {![string match $opt(-only) $workload]} continue
        set kivUs [measure $runs {} { ::kiv::relation cardinality [::kiv::relation $workload $r1 $r2] }]
        set kivCard $benchResult
        set compound "SELECT k, v FROM r1 $sqlOp SELECT k, v FROM r2"
        set countSql "SELECT count(*) FROM ($compound)"
        set sqlUs [measure $runs {} { db eval $countSql }]
        check $workload $kivCard $benchResult
        set fetchUs [measure $runs {} { llength [db eval $compound] }]
        check "$workload fetch" [expr {$kivCard * 2}] $benchResult
        report $workload $n $kivUs $sqlUs $fetchUs "result $kivCard tuples"
    }

    # project onto an attribute of 10 distinct values
    if {[string match $opt(-only) project]} {
        set kivUs [measure $runs {} { ::kiv::relation cardinality [::kiv::relation project $t g] }]
        set kivCard $benchResult
        set sqlUs [measure $runs {} { db eval {SELECT count(*) FROM (SELECT DISTINCT g FROM t)} }]
        check project $kivCard $benchResult
        set fetchUs [measure $runs {} { llength [db eval {SELECT DISTINCT g FROM t}] }]
        check "project fetch" $kivCard $benchResult
        report project $n $kivUs $sqlUs $fetchUs "result $kivCard tuples"
    }

    # string form of a relation that has none yet vs fetching every row
    if {[string match $opt(-only) string]} {
        set kivUs [measure $runs {
            unset -nocomplain fresh
            set fresh [::kiv::relation table $tHeading {*}$tRows]
        } {
            string length $fresh
        }]
        check "string" [string length $fresh] [string length $t]
        unset fresh
        set sqlUs [measure $runs {unset -nocomplain rows} { set rows [db eval {SELECT * FROM t}] }]
        check "string fetch" [llength $rows] [expr {3 * $n}]
        unset rows
        report string $n $kivUs $sqlUs "" "SQL: SELECT * FROM t, all rows fetched"
    }

    # restrict to 10%: a Tcl expression per tuple vs WHERE
    if {[string match $opt(-only) restrict] && [kivHas restrict]} {
        set limit [expr {$n / 10}]
        set kivUs [measure $runs {} {
            ::kiv::relation cardinality [::kiv::relation restrict $t tup {[::kiv::tuple extract $tup k] < $limit}]
        }]
        set kivCard $benchResult
        set sqlUs [measure $runs {} { db eval {SELECT count(*) FROM t WHERE k < $limit} }]
        check restrict $kivCard $benchResult
        set fetchUs [measure $runs {} { llength [db eval {SELECT * FROM t WHERE k < $limit}] }]
        check "restrict fetch" [expr {$kivCard * 3}] $benchResult
        report restrict $n $kivUs $sqlUs $fetchUs "result $kivCard tuples"
    }

    # extend by an arithmetic expression vs computing it in the select list
    if {[string match $opt(-only) extend] && [kivHas extend]} {
        set kivUs [measure $runs {} {
            ::kiv::relation cardinality [::kiv::relation extend $t tup k2 int {[::kiv::tuple extract $tup k] * 2 + 1}]
        }]
        set kivCard $benchResult
        set sqlUs [measure $runs {} { db eval {SELECT sum(k * 2 + 1) FROM t} }]
        set fetchUs [measure $runs {} { llength [db eval {SELECT k, v, g, k * 2 + 1 FROM t}] }]
        check "extend fetch" [expr {$kivCard * 4}] $benchResult
        report extend $n $kivUs $sqlUs $fetchUs "SQL count column: SELECT sum(k*2+1)"
    }

    # summarizeby with a count and a sum vs GROUP BY
    if {[string match $opt(-only) summarizeby] && [kivHas summarizeby]} {
        set kivUs [measure $runs {} {
            ::kiv::relation cardinality [::kiv::relation summarizeby $t g s \
                n int {[::kiv::relation cardinality $s]} \
                total wideInt {[::tcl::mathop::+ {*}[::kiv::relation list $s k]]}]
        }]
        set kivCard $benchResult
        set sqlUs [measure $runs {} {
            db eval {SELECT count(*) FROM (SELECT g, count(*), sum(k) FROM t GROUP BY g)}
        }]
        check summarizeby $kivCard $benchResult
        set fetchUs [measure $runs {} { llength [db eval {SELECT g, count(*), sum(k) FROM t GROUP BY g}] }]
        check "summarizeby fetch" [expr {$kivCard * 3}] $benchResult
        report summarizeby $n $kivUs $sqlUs $fetchUs "result $kivCard tuples"
    }
}

# Transitive closure of a random forest (edge from each node to a parent of
# smaller number), so the closure stays near edges * ln(edges) pairs.
proc benchTclose {edges runs} {
    set rows {}
    expr {srand(12345)}
    for {set i 1} {$i <= $edges} {incr i} {
        lappend rows [list $i [expr {int(rand() * $i)}]]
    }
    string length $rows
    createTable e {{s INTEGER} {d INTEGER}} $rows
    db eval {CREATE INDEX e_s ON e (s)}
    set r [::kiv::relation table {s int d int} {*}$rows]
    set kivUs [measure $runs {} { ::kiv::relation cardinality [::kiv::relation tclose $r] }]
    set kivCard $benchResult
    set cte {
        WITH RECURSIVE tc (s, d) AS (
            SELECT s, d FROM e
            UNION
            SELECT tc.s, e.d FROM tc JOIN e ON tc.d = e.s)
    }
    set countSql "$cte SELECT count(*) FROM tc"
    set sqlUs [measure $runs {} { db eval $countSql }]
    check tclose $kivCard $benchResult
    set fetchUs [measure $runs {} { llength [db eval "$cte SELECT * FROM tc"] }]
    report tclose $edges $kivUs $sqlUs $fetchUs "result $kivCard tuples; SQL: recursive CTE, index on e(s)"
    db eval {DROP TABLE e}
}

# --- Main ------------------------------------------------------------------

puts "kiv $kivVersion ($loadedFrom)"
puts "Tcl [info patchlevel], SQLite [db version] (Tcl package sqlite3 $sqliteVersion)"
puts "medians of $opt(-runs) runs (3 above 100,000 tuples); times in ms; SQLite tables have no index"
puts "ratio = kiv / SQLite; 'fetch' = the same SELECT returning all result rows to Tcl"
puts ""
puts [formatLine {workload tuples kiv sqlite ratio "sql fetch" ratio note}]
puts [string repeat - 100]
foreach n $opt(-sizes) {
    set runs [expr {$n > 100000 ? min(3, $opt(-runs)) : $opt(-runs)}]
    benchSize $n $runs
}
if {[string match $opt(-only) tclose] && [kivHas tclose]} {
    foreach edges {1000 10000 100000} {
        benchTclose $edges [expr {$edges > 10000 ? 1 : 3}]
    }
}
db close
