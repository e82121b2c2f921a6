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

# Relvars hold relation values by name; identifiers keep tuples unique and
# every change goes through ::kiv::relvar, inside a transaction.
relvar create Person {id int name string} id
relvar insert Person {id 1 name Alice} {id 2 name Bob}
show {relvar restrictone Person id 2} {relvar restrictone Person id 2}
show {relvar updateone Person p {id 2} {tuple update $p name Robert}} \
    {relvar updateone Person p {id 2} {tuple update $p name Robert}}
catch {relvar insert Person {id 1 name Carol}} msg
puts "% relvar insert Person {id 1 name Carol}"
puts "  error: $msg"

# A failing transaction takes back everything it changed.
catch {relvar eval {relvar insert Person {id 3 name Carol}; error "changed my mind"}} msg
puts "% relvar eval {relvar insert Person {id 3 name Carol}; error \"changed my mind\"}"
puts "  error: $msg"
show {set ::Person} {set ::Person}

# Traces watch and rewrite changes: this one capitalises every inserted name.
proc capitalise {op relvar tuple} {
    tuple update $tuple name [string totitle [tuple extract $tuple name]]
}
relvar trace add variable Person insert capitalise
relvar insert Person {id 3 name dave}
show {relvar restrictone Person id 3} {relvar restrictone Person id 3}
