# A small schema kept consistent by kiv: every employee works in a department
# (an association), and every vehicle is either a car or a truck (a
# partition). Run it with `tclsh examples/constraints.tcl` after a build.
lappend auto_path [file join [file dirname [info script]] .. build]
package require kiv
namespace import ::kiv::*

relvar create Dept {dno int name string} dno
relvar create Emp {eno int name string dno int} eno
relvar association WorksIn Emp dno + Dept dno 1

relvar create Vehicle {vin string maker string} vin
relvar create Car {vin string seats int} vin
relvar create Truck {vin string load int} vin
relvar partition Kind Vehicle vin Car vin Truck vin

proc try {label script} {
    puts "% $label"
    if {[catch {uplevel 1 $script} result]} {
        puts "  refused:\n[string trimright $result \n]"
    } else {
        puts "  ok"
    }
}

# Each command is its own transaction: a department without employees, or
# an employee of an unknown department, is refused and changes nothing.
try {a department alone} { relvar insert Dept {dno 1 name Sales} }
try {an employee of an unknown department} { relvar insert Emp {eno 7 name Ann dno 9} }

# One eval is one transaction: the department and its first employee
# arrive together, and the constraints are checked once, at the end.
try {department and employee in one transaction} {
    relvar eval {
        relvar insert Dept {dno 1 name Sales}
        relvar insert Emp {eno 7 name Ann dno 1}
    }
}

# A vehicle must be exactly one of car or truck.
try {a vehicle that is neither} { relvar insert Vehicle {vin V1 maker Acme} }
try {a vehicle that is both} {
    relvar eval {
        relvar insert Vehicle {vin V1 maker Acme}
        relvar insert Car {vin V1 seats 5}
        relvar insert Truck {vin V1 load 3}
    }
}
try {a car} {
    relvar eval {
        relvar insert Vehicle {vin V1 maker Acme}
        relvar insert Car {vin V1 seats 5}
    }
}

puts "Emp: [relation list $Emp name]"
puts "Cars: [relation list $Car vin]"
puts "Constraints: [lsort [relvar constraint names]]"
