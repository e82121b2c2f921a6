# Prologue of every kiv test file: tcltest, the library from the build folder
# ($KIV_BUILD_DIR, else build/ at the top of the tree), and an exit status of 1
# when any test of the file failed, which plain tcltest does not give.
if {[info exists ::kivtest::buildDir]} {
    return
}

package require tcltest 2.2

# The runner reads us through a pipe: without this, a crash would swallow the
# report of every test before it.
fconfigure stdout -buffering line

namespace eval ::kivtest {
    variable root [file normalize [file join [file dirname [info script]] .. ..]]
    variable buildDir
    if {[info exists ::env(KIV_BUILD_DIR)] && $::env(KIV_BUILD_DIR) ne ""} {
        set buildDir [file normalize $::env(KIV_BUILD_DIR)]
    } else {
        set buildDir [file join $root build]
    }
}

# Replaced before the import, so that test files get this version. The
# original stays in its namespace, where its helpers resolve.
rename ::tcltest::cleanupTests ::tcltest::KivPlainCleanupTests
proc ::tcltest::cleanupTests {args} {
    set failed $::tcltest::numTests(Failed)
    uplevel 1 [list ::tcltest::KivPlainCleanupTests {*}$args]
    if {$failed > 0} {
        exit 1
    }
}

namespace import -force ::tcltest::*
::tcltest::configure {*}$::argv

set ::auto_path [linsert $::auto_path 0 $::kivtest::buildDir]
package require kiv

# An installed copy of the same version would satisfy the require above just
# as well; the tests are only worth something against the build.
apply {{} {
    set expected [file join $::kivtest::buildDir libkiv[package present kiv][info sharedlibextension]]
    foreach entry [info loaded] {
        lassign $entry file prefix
        if {$prefix eq "Kiv"} {
            if {[file normalize $file] ne [file normalize $expected]} {
                error "kiv was loaded from $file, not from the build folder $::kivtest::buildDir"
            }
            return
        }
    }
    error "kiv is provided but its library is not among \[info loaded\]"
}}
