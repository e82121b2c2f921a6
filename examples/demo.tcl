# Demonstration of kiv, run by scripts/demo.sh against the library in build/.
# For now it only loads the package; the session showing tuples, relations
# and relvars will be added here.
lappend auto_path [file join [file dirname [info script]] .. build]
package require kiv
puts "kiv [package present kiv]"
