# What the Tcl benchmarks share: reading their options, finding the build
# folder that kiv is loaded from, and the median of a set of timings.

# Reads argv into the array named `optVar`, whose elements hold the defaults.
# `flags` are options without a value (set to 1 when given); every other
# element of the array is an option that takes one. Exits with a message on
# an unknown option or a missing value.
proc benchOptions {program optVar flags argv} {
    upvar 1 $optVar opt
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set word [lindex $argv $i]
        if {$word in $flags} {
            set opt($word) 1
        } elseif {[info exists opt($word)]} {
            if {$i + 1 >= [llength $argv]} {
                puts stderr "$program: $word needs a value"
                exit 2
            }
            set opt($word) [lindex $argv [incr i]]
        } else {
            puts stderr "$program: unknown option \"$word\" (known: [lsort [array names opt]])"
            exit 2
        }
    }
}

# The folder to load kiv from: the one given, else $KIV_BUILD_DIR, else
# build-bench/ at the top of the tree; always normalized.
proc benchBuildDir {given topDir} {
    global env
    if {$given eq ""} {
        if {[info exists env(KIV_BUILD_DIR)] && $env(KIV_BUILD_DIR) ne ""} {
            set given $env(KIV_BUILD_DIR)
        } else {
            set given [file join $topDir build-bench]
        }
    }
    file normalize $given
}

proc median {values} {
    set sorted [lsort -integer $values]
    set n [llength $sorted]
    if {$n % 2} {
        return [lindex $sorted [expr {$n / 2}]]
    }
    return [expr {([lindex $sorted [expr {$n / 2 - 1}]] + [lindex $sorted [expr {$n / 2}]]) / 2.0}]
}
