# What heads.zs decides for a request head, computed by Tcl alone from the
# head's text: the fields the predicates read, the predicates, and the policy.

# The wildcard rule of the engine's automaton: "?" takes any byte; after a
# "*", a byte that fails the next test is consumed and matching resumes just
# after that "*" (no deeper backtracking: "*.html" fails on "a.htm.html").
proc glob_matches {pattern text} {
    set n [string length $pattern]
    set pi 0
    set star -1
    foreach c [split $text ""] {
        while {$pi < $n && [string index $pattern $pi] eq "*"} { set star [incr pi] }
        if {$pi == $n && $star == $n} { return 1 }
        if {$pi == $n} {
            if {$star < 0} { return 0 }
            set pi $star
        }
        set p [string index $pattern $pi]
        if {$p eq "?" || $p eq $c} {
            incr pi
        } elseif {$star < 0} {
            return 0
        } else {
            set pi $star
        }
    }
    while {$pi < $n && [string index $pattern $pi] eq "*"} { incr pi }
    return [expr {$pi == $n}]
}

# The fields of a head as a dict; an absent field has no key.
proc head_fields {head} {
    set lines [split [string map [list "\r\n" "\n"] $head] "\n"]
    lassign [split [lindex $lines 0] " "] method uri
    set f [dict create METHOD $method URI $uri]
    foreach line [lrange $lines 1 end] {
        if {$line eq ""} break
        set colon [string first ":" $line]
        set name [string tolower [string range $line 0 $colon-1]]
        set value [string trim [string range $line $colon+1 end]]
        switch -- $name {
            host {
                regexp {^([^:[:space:]]*)[[:space:]]*(:[[:space:]]*([0-9]+))?} $value -> host - port
                dict set f HOST_HEADER $host
                if {$port ne ""} { dict set f HOST_HEADER_PORT [scan $port %d] }
            }
            user-agent { dict set f USER_AGENT $value }
            cookie { dict set f COOKIE $value }
            accept { dict set f ACCEPT $value }
            referer { dict set f REFERER $value }
        }
    }
    return $f
}

# The value of the first cookie named `name`, or {} when none is.
proc cookie {f name} {
    if {![dict exists $f COOKIE]} { return {} }
    foreach c [split [dict get $f COOKIE] ";"] {
        set c [string trimleft $c]
        if {[string first "$name=" $c] == 0} { return [list [string range $c [string length $name]+1 end]] }
    }
    return {}
}

# A field's text, with whether it is present: relations on an absent field
# are false.
proc text_is {f name op value} {
    if {![dict exists $f $name]} { return 0 }
    return [expr "\[string compare \[dict get \$f $name\] \$value\] $op 0"]
}
proc number_is {f name op value} {
    if {![dict exists $f $name]} { return 0 }
    return [expr "\[dict get \$f $name\] $op \$value"]
}
proc matches {f name pattern} {
    if {![dict exists $f $name]} { return 0 }
    return [glob_matches $pattern [dict get $f $name]]
}

# The fifteen predicates of the transform, in order, as 0 or 1.
proc predicates {f} {
    set sid [cookie $f SID]
    set api [expr {[text_is $f METHOD == POST] && [matches $f URI /api/*]}]
    return [list \
        [matches $f URI /img/*.png] \
        [matches $f URI *.html] \
        [matches $f USER_AGENT *bot*] \
        [matches $f USER_AGENT "Mozilla/?.0 (*)*"] \
        [text_is $f HOST_HEADER == www.example.com] \
        [text_is $f HOST_HEADER < m] \
        [number_is $f HOST_HEADER_PORT == 8080] \
        [number_is $f HOST_HEADER_PORT > 1024] \
        [expr {[string length [dict get $f URI]] > 20}] \
        [expr {[llength $sid] == 1 && [lindex $sid 0] eq "7"}] \
        [expr {[llength $sid] == 1 && [lindex $sid 0] ne ""}] \
        [expr {![dict exists $f REFERER]}] \
        [expr {[dict exists $f ACCEPT] && ![text_is $f METHOD == GET]}] \
        [expr {$api || [dict exists $f REFERER]}] \
        [text_is $f METHOD != GET]]
}

# The policy's choice: the first rule that holds.
proc policy_id {f} {
    if {[matches $f URI /img/*.png]} { return 1 }
    if {[text_is $f METHOD == POST] && [matches $f URI /api/*]} { return 2 }
    if {[number_is $f HOST_HEADER_PORT == 8080]} { return 3 }
    return 4
}
