# Times the parsing of hostile text: each shape is built as a pure string of
# about S bytes (untimed), then handed to one kiv command that parses it, at
# several sizes S. Prints the time, the time per byte, the outcome (ok or
# the error code's last two words) and the growth: the time at S over the
# time at the size before, divided by the ratio of the sizes (1.0 is
# linear; work quadratic in S doubles it with each doubling of S). A shape
# whose projected time at the next size exceeds -budget seconds is skipped.
#
#     tclsh bench/parse_hostile.tcl ?-builddir DIR? ?-sizes "S ..."? ?-only PATTERN? ?-budget SECONDS?

set here [file dirname [file normalize [info script]]]
source [file join $here bench_common.tcl]

array set opt {-builddir "" -sizes "1000000 2000000 4000000 12000000" -only * -budget 60}
benchOptions parse_hostile.tcl opt {} $argv
set dir [benchBuildDir $opt(-builddir) [file dirname $here]]
set auto_path [linsert $auto_path 0 $dir]
package require kiv

# Nesting of `levels` tuple (or relation) types around {a int}, as text.
proc deepHeading {levels keyword {inner "a int"}} {
    return "[string repeat "a {$keyword {" $levels]$inner[string repeat "}}" $levels]"
}
# The value that matches deepHeading: a braced name-value list per level, and
# for relations a braced body holding one tuple.
proc deepValue {levels keyword {inner "a 1"}} {
    set open [expr {$keyword eq "Tuple" ? "a \{" : "a \{\{"}]
    set close [expr {$keyword eq "Tuple" ? "\}" : "\}\}"}]
    return "[string repeat $open $levels]$inner[string repeat $close $levels]"
}
# A pure string copy, so that the command parses it from its text.
proc fresh {text} {
    return [string range "x$text" 1 end]
}

# Each shape: a body that returns the command to time for a text of about
# `size` bytes. Deep shapes nest as far as the size allows; legal ones stop at
# 999 levels and put the rest of the size into the innermost part.
set shapes {
    heading-deep {
        list ::kiv::tuple create [deepHeading [expr {$size / 12}] Tuple] {}
    }
    tuple-deep {
        set n [expr {$size / 15}]
        list ::kiv::tuple degree [fresh "{[deepHeading $n Tuple]} {[deepValue $n Tuple]}"]
    }
    relation-deep {
        set n [expr {$size / 18}]
        list ::kiv::relation degree [fresh "{[deepHeading $n Relation]} {{[deepValue $n Relation]}}"]
    }
    value-past-heading {
        set n [expr {$size / 4}]
        list ::kiv::tuple degree [fresh "{[deepHeading 999 Tuple]} {[deepValue $n Tuple]}"]
    }
    heading-legal-wide {
        set inner [join [lmap i [lseq [expr {$size / 12}]] {list a$i int}]]
        list ::kiv::relation degree [fresh "{[deepHeading 999 Tuple $inner]} {}"]
    }
    tuple-legal-long-value {
        set inner "a [string repeat x $size]"
        list ::kiv::tuple degree [fresh "{[deepHeading 999 Tuple {a string}]} {[deepValue 999 Tuple $inner]}"]
    }
    relation-legal-big-body {
        set body [join [lmap i [lseq [expr {$size / 8}]] {list a $i}] "\} \{"]
        list ::kiv::relation degree [fresh "{[deepHeading 998 Relation]} {{[deepValue 998 Relation $body]}}"]
    }
    braces {
        set n [expr {$size / 2}]
        list ::kiv::tuple create [fresh "a [string repeat \{ $n][string repeat \} $n]"] {}
    }
    backslashes {
        list ::kiv::tuple create {a string} [fresh "a [string repeat \\\\ [expr {$size / 2}]]"]
    }
    duplicate-names {
        set n [expr {$size / 10}]
        set names [lmap i [lseq $n] {string cat a $i}]
        set heading [join [lmap a $names {list $a int}]]
        set value [join [lmap a [lreplace $names end end a0] {list $a 1}]]
        list ::kiv::relation degree [fresh "{$heading} {{$value}}"]
    }
    reversed-names {
        set n [expr {$size / 10}]
        set names [lmap i [lseq $n] {string cat a $i}]
        set heading [join [lmap a $names {list $a int}]]
        set value [join [lmap a [lreverse $names] {list $a 1}]]
        list ::kiv::relation degree [fresh "{$heading} {{$value}}"]
    }
    long-name {
        list ::kiv::tuple degree [fresh "{[string repeat n $size] int} {[string repeat n $size] 1}"]
    }
    project-names {
        set n [expr {$size / 10}]
        set names [lmap i [lseq $n] {string cat a $i}]
        set r [::kiv::relation create [join [lmap a $names {list $a int}]]]
        list ::kiv::relation project $r {*}$names
    }
}

# lseq is Tcl 9's; this Tcl may not have it.
if {[info commands lseq] eq ""} {
    proc lseq {n} {
        set out {}
        for {set i 0} {$i < $n} {incr i} {
            lappend out $i
        }
        return $out
    }
}

puts "kiv [package present kiv] ($dir), Tcl [info patchlevel]"
puts [format "%-24s %10s %10s %8s %8s  %s" shape bytes ms ns/byte growth outcome]
puts [string repeat - 80]
foreach {shape build} $shapes {
    if {![string match $opt(-only) $shape]} {
        continue
    }
    set lastSize 0
    set lastMs 0
    set growth 1.0
    foreach size $opt(-sizes) {
        set ratio [expr {$lastSize > 0 ? $size / double($lastSize) : 1.0}]
        set projected [expr {$lastMs * $ratio * ($growth > 1.5 ? $ratio : 1.0)}]
        if {$projected > 1000.0 * $opt(-budget)} {
            puts [format "%-24s %10d %10s" $shape $size "skipped (over budget)"]
            continue
        }
        set command [apply [list {size} $build] $size]
        set bytes 0
        foreach word [lrange $command 1 end] {
            incr bytes [string length $word]
        }
        set start [clock microseconds]
        set failed [catch {{*}$command} msg opts]
        set ms [expr {([clock microseconds] - $start) / 1000.0}]
        unset command
        set outcome [expr {$failed ? [lrange [dict get $opts -errorcode] end-1 end] : "ok"}]
        set growthText -
        if {$lastMs > 0} {
            set growth [expr {($ms / $lastMs) / ($size / double($lastSize))}]
            set growthText [format %.2f $growth]
        }
        puts [format "%-24s %10d %10.1f %8.1f %8s  %s" $shape $bytes $ms [expr {1e6 * $ms / $bytes}] $growthText \
                  [string range $outcome 0 40]]
        set lastSize $size
        set lastMs $ms
    }
}
