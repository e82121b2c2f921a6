# Prologue of the relvar test files: common.tcl, the kiv commands imported
# under their short names (so usage messages read "relvar create ..."), and
# the helpers that run case tables and empty the registry between tests.
source [file join [file dirname [info script]] common.tcl]

namespace import ::kiv::relvar ::kiv::relation ::kiv::tuple

# What a script gives at global level: {ok result}, {error message code},
# or {code N result} for the other completion codes.
proc outcome {script} {
    set code [catch {uplevel #0 $script} result options]
    switch -- $code {
        0 { list ok $result }
        1 { list error $result [dict get $options -errorcode] }
        default { list code $code $result }
    }
}

# Runs a table of {script expected-outcome} pairs, each at global level
# after `setup`; gives back the cases that differ with what they gave, so
# a failure names the case that broke.
proc outcomes {setup cases} {
    set out {}
    foreach {script expected} $cases {
        cleanRelvars
        uplevel #0 $setup
        set got [outcome $script]
        if {$got ne $expected} {
            lappend out $script $got
        }
    }
    cleanRelvars
    set out
}

# Like outcomes, for changing subcommands: `check` (a script giving what a
# relvar looks like) is run before and after each case, and a case that
# fails must leave it as it was.
proc changeCases {setup check cases} {
    set out {}
    foreach {script expected} $cases {
        cleanRelvars
        uplevel #0 $setup
        set before [uplevel #0 $check]
        set got [outcome $script]
        if {$got ne $expected} {
            lappend out $script $got
        } elseif {[lindex $got 0] eq "error" && [set after [uplevel #0 $check]] ne $before} {
            lappend out $script [list changed $after]
        }
    }
    cleanRelvars
    set out
}

# The KIV error outcome with the message built the way the reporter builds it.
proc kivError {message option word text} {
    list error "$message, \"$text\"" [list KIV relvar $option $word $text]
}

# Tcl's usage error for the relvar subcommand `sub`.
proc usage {sub text} {
    list error "wrong # args: should be \"relvar $sub $text\"" {TCL WRONGARGS}
}

# Drops the transaction traces (first: one might begin again at every
# rollback), rolls back every open transaction and deletes every relvar
# without running its traces, so that each test starts from an empty registry.
proc cleanRelvars {} {
    foreach prefix [relvar trace info transaction] {
        relvar trace remove transaction $prefix
    }
    for {set i 0} {$i < 1000 && ![catch {relvar transaction rollback}]} {incr i} {}
    foreach name [relvar names] {
        foreach trace [relvar trace info variable $name] {
            relvar trace remove variable $name {*}$trace
        }
    }
    relvar unset {*}[relvar names]
}
