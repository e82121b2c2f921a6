# Prologue of the constraint test files: the relvar helpers, with a clean-up
# that deletes every constraint first (relvars that constraints name cannot
# be deleted), and the violation message of one block built from its parts.
source [file join [file dirname [info script]] relvar_helpers.tcl]

rename cleanRelvars cleanRelvarsOnly
proc cleanRelvars {} {
    for {set i 0} {$i < 1000 && ![catch {relvar transaction rollback}]} {incr i} {}
    relvar constraint delete {*}[relvar constraint names]
    cleanRelvarsOnly
}

# One message block: head, relvar line and one line per {tuple phrase}.
proc block {head relvar args} {
    set text "$head, in relvar $relvar\n"
    foreach {tuple phrase} $args {
        append text "tuple $tuple $phrase\n"
    }
    set text
}

# The outcome of a failed constraint: the message and no KIV error code.
proc violation {args} {
    list error [join $args ""] NONE
}
