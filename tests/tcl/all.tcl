# Runs the kiv test files, each in a tclsh process of its own, so that a crash
# or a sanitizer report fails that file while the other files still run.
#   tclsh tests/tcl/all.tcl ?-builddir DIR? ?FILE.test ...? ?-- TCLTEST-OPTION ...?
# Without files, every *.test beside this script runs. The build folder is
# DIR, else $KIV_BUILD_DIR, else build/ at the top of the tree; the files see
# it as KIV_BUILD_DIR. Exits 1 if any file failed. The options after -- go to
# tcltest in every file, e.g. -- -match tuple-* -verbose bet.

namespace eval ::kivrun {
    variable here [file dirname [file normalize [info script]]]
    variable buildDir ""
    variable files {}
    variable tcltestArgs {}
    variable totals [dict create passed 0 failed 0 skipped 0]
    variable broken {}

    # Lines that the sanitizer runtimes print; any of them fails the file
    # even if the process managed to exit 0.
    variable sanitizerPatterns {
        {runtime error:}
        {ERROR: AddressSanitizer}
        {ERROR: LeakSanitizer}
        {AddressSanitizer:DEADLYSIGNAL}
    }
}

proc ::kivrun::usage {} {
    puts stderr "usage: tclsh all.tcl ?-builddir DIR? ?FILE.test ...? ?-- TCLTEST-OPTION ...?"
    exit 2
}

proc ::kivrun::parseArgs {argv} {
    variable buildDir
    variable files
    variable tcltestArgs
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set arg [lindex $argv $i]
        switch -- $arg {
            -builddir {
                if {[incr i] >= [llength $argv]} usage
                set buildDir [lindex $argv $i]
            }
            -- {
                set tcltestArgs [lrange $argv [expr {$i + 1}] end]
                break
            }
            -h - -help - --help usage
            default {
                lappend files $arg
            }
        }
    }
}

# Runs one file; returns a dict with its output, exit description, counts and
# the reasons it failed (empty when it passed).
proc ::kivrun::runFile {file} {
    variable tcltestArgs
    variable sanitizerPatterns

    set cmd [list [info nameofexecutable] $file {*}$tcltestArgs </dev/null 2>@1]
    set chan [open |$cmd r]
    set counts {}
    set reasons {}
    set sanitizerSeen 0
    set lastStarted ""
    while {[gets $chan line] >= 0} {
        puts $line
        regexp {^---- (\S+) start$} $line -> lastStarted
        if {[regexp {^\S+:\s+Total\s+(\d+)\s+Passed\s+(\d+)\s+Skipped\s+(\d+)\s+Failed\s+(\d+)} \
                 $line -> total passed skipped failed]} {
            set counts [dict create total $total passed $passed skipped $skipped failed $failed]
        }
        foreach pattern $sanitizerPatterns {
            if {[string first $pattern $line] >= 0} {
                set sanitizerSeen 1
            }
        }
    }
    flush stdout

    if {[catch {close $chan} message options]} {
        set code [dict get $options -errorcode]
        switch -- [lindex $code 0] {
            CHILDSTATUS { lappend reasons "exited with status [lindex $code 2]" }
            CHILDKILLED { lappend reasons "killed by [lindex $code 2]" }
            default     { lappend reasons "did not finish: $message" }
        }
    }
    if {$sanitizerSeen} {
        lappend reasons "sanitizer report"
    }
    # Known only with tcltest's -verbose t, which the CTest entries pass.
    if {[llength $reasons] && $counts eq "" && $lastStarted ne ""} {
        lappend reasons "last test started: $lastStarted"
    }
    if {$counts eq ""} {
        lappend reasons "no tcltest summary (did it reach cleanupTests?)"
    } elseif {[dict get $counts failed] > 0} {
        lappend reasons "[dict get $counts failed] failed"
    }
    return [dict create counts $counts reasons $reasons]
}

proc ::kivrun::main {argv} {
    variable here
    variable buildDir
    variable files
    variable totals
    variable broken

    parseArgs $argv
    if {$buildDir eq ""} {
        if {[info exists ::env(KIV_BUILD_DIR)] && $::env(KIV_BUILD_DIR) ne ""} {
            set buildDir $::env(KIV_BUILD_DIR)
        } else {
            set buildDir [file join $here .. .. build]
        }
    }
    set buildDir [file normalize $buildDir]
    if {![file exists [file join $buildDir pkgIndex.tcl]]} {
        puts stderr "no pkgIndex.tcl in $buildDir: build the library first"
        exit 1
    }
    set ::env(KIV_BUILD_DIR) $buildDir

    if {![llength $files]} {
        set files [lsort [glob -nocomplain -directory $here *.test]]
    }
    if {![llength $files]} {
        puts stderr "no test files found in $here"
        exit 1
    }

    foreach file $files {
        # A bare file name may be given for a file beside this script.
        if {![file exists $file] && [file exists [file join $here $file]]} {
            set file [file join $here $file]
        }
        set name [file tail $file]
        puts "==== $name"
        flush stdout
        set result [runFile [file normalize $file]]
        set counts [dict get $result counts]
        set reasons [dict get $result reasons]
        if {$counts ne ""} {
            foreach key {passed failed skipped} {
                dict incr totals $key [dict get $counts $key]
            }
        }
        if {[llength $reasons]} {
            lappend broken $name [join $reasons ", "]
            # A file that died without counting a failure still counts as one.
            if {$counts eq "" || [dict get $counts failed] == 0} {
                dict incr totals failed
            }
        }
    }

    puts ""
    puts "==== [llength $files] test files, [expr {[llength $broken] / 2}] failed"
    foreach {name why} $broken {
        puts "  $name: $why"
    }
    puts "tcltest: [dict get $totals passed] passed, [dict get $totals failed] failed,\
          [dict get $totals skipped] skipped"
    exit [expr {[llength $broken] ? 1 : 0}]
}

::kivrun::main $::argv
