# A short tour of kiv, run by scripts/demo.sh against the library in build/.
lappend auto_path [file join [file dirname [info script]] .. build]
package require kiv
namespace import ::kiv::*

proc show {label script} {
    puts "% $label"
    puts "  [uplevel 1 $script]"
}

puts "kiv [package present kiv]"

# Tuples are ordinary Tcl values: a heading and a name-value list.
set t [tuple create {name string age int} {name Alice age 30}]
show {tuple get $t} {tuple get $t}
show {tuple update $t age 31} {tuple update $t age 31}
show {tuple wrap $t person name age} {tuple wrap $t person name age}

# Relations: a heading and a set of tuples, in insertion order.
set people [relation table {id int name string} {1 Alice} {2 Bob} {3 Carol}]
set pets [relation table {id int pet string} {1 cat} {1 fish} {3 dog}]
show {relation cardinality $people} {relation cardinality $people}
show {relation join $people $pets} {relation join $people $pets}
show {relation semiminus $pets $people} {relation semiminus $pets $people}
show {relation project [relation join $people $pets] name} {relation project [relation join $people $pets] name}
show {relation union $people [relation table {id int name string} {4 Dave}]} \
    {relation union $people [relation table {id int name string} {4 Dave}]}
show {relation list $people name -descending id} {relation list $people name -descending id}

# Errors say what went wrong and carry a machine-readable error code.
catch {relation create {id int} {id one}} msg opts
puts "% relation create {id int} {id one}"
puts "  error: $msg"
puts "  errorCode: [dict get $opts -errorcode]"
