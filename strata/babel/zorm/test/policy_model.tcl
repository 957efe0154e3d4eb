# A model of the object policy engine's Tcl vocabulary, for running the
# programs the zorm compiler writes before the engine exists: every command
# those programs use, with the engine's argument counts, usage texts and
# errors, building objects named by integer handles; the ::DR array of the
# engine's field names; and `decide`, which runs a loaded program over one
# HTTP message and tells what it chose.
#
#   decide program message
#
# message is a dict: method, uri, version (default "HTTP/1.1"), status (a
# response's code), headers (a list of name value ...), client (a dotted
# address) and flags (a list of the context flags forceConnection,
# forceKeepAlive, insertSetCookie, insertSslCipher that are set). The result
# is the verbs of the first rule whose predicate holds, for a transform
# program the transforms of every rule that holds, each verb its words, "; "
# between them; "none" when no rule holds.
#
# Loads in a safe interpreter and in tclsh8.6 alike.

namespace eval ::model {
  variable objects    ;# handle -> the object's kind and members
  variable handles 0
  variable entry      ;# ::DR value -> the entry's name
  variable text       ;# entry name -> the current message's text; unset: absent
  variable number     ;# entry name -> the current message's number
  variable cookies {}
  variable client 0
  variable flags {}
  variable location_host ""
  variable location_port ""
}

# The engine's field names; the names of a row share one entry.
apply {{} {
  set k 0
  foreach row {
    RxData REQUEST_LINE headers EoH METHOD URI HTTP_VERSION RESPONSE_CODE
    URI_SCHEME URI_HOST URI_PORT URI_PATH URI_ALLFILE URI_SUFFIX URI_BASENAME URI_QUERY
    {Accept ACCEPT} {AcceptLanguage ACCEPT_LANGUAGE} COOKIE {Connection CONNECTION}
    {ContentLength CONTENT_LENGTH} {Host HOST_HEADER} HOST_HEADER_PORT {KeepAlive KEEP_ALIVE}
    {Range RANGE} {Referer REFERER} {TransferEncoding TRANSFER_ENCODING} {UserAgent USER_AGENT}
    HOST PORT {AcceptESI ACCEPT_ESI} {Location LOCATION}
  } {
    incr k
    foreach name $row { set ::DR($name) $k }
    set ::model::entry($k) [lindex $row end]
  }
}}

# --- Building objects

proc ::model::new {args} {
  variable objects
  variable handles
  set h [expr {100000 + [incr handles]}]
  set objects($h) $args
  return $h
}

proc ::model::object {h} {
  variable objects
  if {![info exists objects($h)]} { error "no object $h" }
  return $objects($h)
}

proc ::model::arity {command usage argv min max} {
  set n [llength $argv]
  if {$n < $min || ($max >= 0 && $n > $max)} {
    return -code error -level 2 "wrong # args: should be \"[string trimright "$command $usage"]\""
  }
}

proc ::model::integer {value} {
  if {![string is integer -strict $value]} { return -code error -level 2 "expected integer but got \"$value\"" }
  return [expr {$value & 0xFFFFFFFF}]
}

# A field argument: its entry name, or "" for the relation's own placeholder.
proc ::model::field {dr} {
  variable entry
  if {$dr eq ""} { return "" }
  if {![info exists entry($dr)]} { return -code error -level 2 "not a field: $dr" }
  return $entry($dr)
}

proc ::model::next_verb {argv index} {
  set next [lindex $argv $index]
  if {$next eq "" || $next == 0} { return [new verb NOP] }
  integer $next
  return $next
}

foreach {prefix kind} {i number l length s text} {
  foreach relation {EQ NE LT GT LE GE} {
    proc ::$prefix$relation {args} "::model::relation $prefix$relation $kind $relation \$args"
  }
}

proc ::model::relation {command kind relation argv} {
  arity $command "value dr" $argv 1 2
  set value [lindex $argv 0]
  if {$kind ne "text"} { set value [integer $value] }
  return [new relation $kind $relation $value [field [lindex $argv 1]]]
}

proc ::matches {args} { ::model::glob_command matches $args }
proc ::sM {args} { ::model::glob_command sM $args }
proc ::model::glob_command {command argv} {
  arity $command {pattern [dr]} $argv 1 2
  lassign $argv pattern dr
  if {$dr ne "" && $pattern eq "*"} { return [new present [field $dr]] }
  return [new glob [glob_build $pattern] [field $dr]]
}

proc ::contains {args} {
  ::model::arity contains {bitmask [dr]} $args 1 2
  ::model::new contains [::model::integer [lindex $args 0]] [::model::field [lindex $args 1]]
}

proc ::kC {args} {
  ::model::arity kC {bitmask [dr]} $args 1 2
  ::model::new contains [::model::keyword_mask [lindex $args 0]] [::model::field [lindex $args 1]]
}

# The bit of a keyword: Connection tokens, then transfer codings, then methods.
proc ::model::keyword_mask {keyword} {
  if {$keyword eq ""} { return -code error -level 2 "invalid keyword" }
  regexp {^[A-Za-z0-9-]*} $keyword word
  foreach table {
    {close keep-alive} {chunked gzip}
    {OPTIONS GET HEAD POST PUT DELETE TRACE CONNECT PROPFIND PROPPATCH MKCOL COPY MOVE LOCK UNLOCK}
  } {
    set i [lsearch -exact -nocase $table $word]
    if {$i >= 0} { return [expr {1 << $i}] }
  }
  return -code error -level 2 "unknown keyword"
}

proc ::iHAS {args} {
  ::model::arity iHAS "cookieName relation" $args 2 2
  ::model::new has {*}$args
}
proc ::sHAS {args} {
  ::model::arity sHAS "cookieName relation" $args 2 2
  ::model::new has {*}$args
}

proc ::present {args} {
  ::model::arity present dr $args 1 1
  ::model::new present [::model::field [lindex $args 0]]
}
proc ::absent {args} {
  ::model::arity absent dr $args 1 1
  ::model::new absent [::model::field [lindex $args 0]]
}

proc ::ipM {args} {
  ::model::arity ipM "address bits" $args 2 2
  set address [::model::integer [lindex $args 0]]
  set bits [::model::integer [lindex $args 1]]
  set mask [expr {$bits == 0 ? 0 : (0xFFFFFFFF << (32 - $bits)) & 0xFFFFFFFF}]
  ::model::new ipM [expr {$address & $mask}] $mask
}

proc ::T {args} { ::model::new constant 1 }
proc ::F {args} { ::model::new constant 0 }

proc ::NOT {args} {
  ::model::arity NOT predicate $args 1 1
  ::model::new NOT [::model::integer [lindex $args 0]]
}
foreach op {OR NOR AND NAND} {
  proc ::$op {args} "::model::logic $op \$args"
}
proc ::model::logic {op argv} {
  arity $op "predicate1 predicate2" $argv 2 2
  return [new logic $op [integer [lindex $argv 0]] [integer [lindex $argv 1]]]
}

proc ::APR {args} {
  ::model::arity APR delineation $args 1 1
  ::model::new APR [::model::field [lindex $args 0]]
}
proc ::OPR {args} {
  ::model::arity OPR delineation $args 1 1
  ::model::new OPR [::model::field [lindex $args 0]]
}
foreach flag {CD CI SCI SSLI} {
  proc ::$flag {args} "::model::context_predicate $flag \$args"
}
proc ::model::context_predicate {flag argv} {
  arity $flag "" $argv 0 0
  return [new context $flag]
}

# --- Verbs: each takes its next verb last; none or 0 ends the chain.

proc ::NOP {args} { ::model::new verb NOP }

proc ::fpID {args} {
  ::model::arity fpID {id [verb]} $args 1 2
  set id [lindex $args 0]
  if {![string is integer -strict $id]} { return -code error "invalid policyID" }
  ::model::new verb fpID [::model::next_verb $args 1] [expr {$id & 0xFFFF}]
}
proc ::tunnel {args} {
  ::model::arity tunnel {[verb]} $args 0 1
  ::model::new verb tunnel [::model::next_verb $args 0]
}
proc ::CO {args} {
  ::model::arity CO {[verb]} $args 0 1
  ::model::new verb CO [::model::next_verb $args 0]
}
proc ::cookiePersist {args} {
  ::model::arity cookiePersist {persistPolicy [verb]} $args 1 2
  set record [::model::integer [lindex $args 0]]
  ::model::new verb cookiePersist [::model::next_verb $args 1] {*}[::model::object $record]
}
proc ::pSMC {prefix suffix} { ::model::new pSMC $prefix $suffix }
proc ::pDSMC {prefix suffix delta} { ::model::new pDSMC $prefix $suffix [::model::integer $delta] }
foreach command {cookie query} {
  proc ::$command {args} "::model::named_verb $command \$args"
}
proc ::model::named_verb {command argv} {
  arity $command {name [verb]} $argv 1 2
  return [new verb $command [next_verb $argv 1] [lindex $argv 0]]
}
foreach command {loc locP} {
  proc ::$command {args} "::model::location_verb $command \$args"
}
proc ::model::location_verb {command argv} {
  arity $command {dr match dr [verb]} $argv 3 4
  lassign $argv location match message
  return [new verb $command [next_verb $argv 3] [field $location] $match [field $message]]
}

# --- Header transforms: one header action each, without a next.

proc ::hiSH {args} {
  ::model::arity hiSH "dr prefix suffix" $args 3 3
  ::model::new transform hiSH [::model::field [lindex $args 0]] {*}[lrange $args 1 end]
}
proc ::hiC {args} {
  ::model::arity hiC dr $args 1 1
  ::model::new transform hiC [::model::field [lindex $args 0]]
}
foreach command {hiSSL hiSIP} {
  proc ::$command {args} "::model::transform $command {delineation headerName} \$args"
}
proc ::hiCH {args} { ::model::transform hiCH "delineation header" $args }
proc ::model::transform {command usage argv} {
  arity $command $usage $argv 2 2
  return [new transform $command [field [lindex $argv 0]] [lindex $argv 1]]
}
# The compiler's sticky header without prefix and suffix; the engine's
# transforms have no such command yet.
proc ::hiSHWD {args} {
  ::model::arity hiSHWD dr $args 1 1
  ::model::new transform hiSHWD [::model::field [lindex $args 0]]
}
proc ::hd {args} {
  ::model::arity hd delineation $args 1 1
  ::model::new transform hd [::model::field [lindex $args 0]]
}
proc ::tLM {args} {
  ::model::arity tLM delineation $args 1 1
  ::model::new transform tLM [::model::field [lindex $args 0]]
}
proc ::TP {args} {
  ::model::arity TP "predicate transform next" $args 3 3
  lassign $args predicate transform next
  ::model::new rule [::model::integer $predicate] [::model::integer $transform] [::model::integer $next]
}
proc ::TPgm {args} {
  ::model::arity TPgm policyList $args 1 1
  ::model::new program transform [::model::integer [lindex $args 0]]
}

# --- Rules and programs

proc ::OPP {args} {
  ::model::arity OPP "predicate verb policy" $args 3 3
  lassign $args predicate verb next
  ::model::new rule [::model::integer $predicate] [::model::integer $verb] [::model::integer $next]
}
proc ::RQP {args} {
  ::model::arity RQP "receiveLimit policy" $args 2 2
  ::model::new program request [::model::integer [lindex $args 1]] [::model::integer [lindex $args 0]] "" "" 80
}
proc ::RSP {args} {
  ::model::arity RSP policy $args 1 1
  ::model::new program response [::model::integer [lindex $args 0]]
}
proc ::GPP {args} {
  ::model::arity GPP bitmap $args 1 1
  ::model::new parse [::model::integer [lindex $args 0]]
}

# A request program and the command named name that configures it.
proc ::QP {args} {
  ::model::arity QP "name policy" $args 2 2
  lassign $args name policy
  set h [::model::new program request [::model::integer $policy] 16384 "" "" 80]
  proc ::$name {args} "[list ::model::configure $name $h] \$args"
  return $h
}
proc ::model::configure {name h argv} {
  variable objects
  if {[llength $argv] == 0} { return $h }
  if {[llength $argv] != 2} { return -code error "wrong # args: should be \"$name command value\"" }
  lassign $argv what value
  set slots {rcvLimit 3 host 4 port 6 stickyPrefix -1 stickySuffix -1}
  if {![dict exists $slots $what]} { return -code error "Unknown command for requestPolicy" }
  set slot [dict get $slots $what]
  if {$what in {rcvLimit port}} { set value [integer $value] }
  if {$slot >= 0} { lset objects($h) $slot $value }
  if {$what eq "port"} { lset objects($h) 5 $value }
  return $h
}

# --- Evaluation

proc ::model::present_field {name} {
  variable text
  expr {$name ne "" && [info exists text($name)]}
}

# strtoul with base 0: hexadecimal, octal or decimal, 0 for none.
proc ::model::strtoul {s} {
  if {[regexp {^\s*0[xX]([0-9a-fA-F]+)} $s -> hex]} { return [expr {[scan $hex %llx] & 0xFFFFFFFF}] }
  if {[regexp {^\s*(0[0-7]*)} $s -> oct]} { return [expr {[scan $oct %llo] & 0xFFFFFFFF}] }
  if {[regexp {^\s*([0-9]+)} $s -> dec]} { return [expr {$dec & 0xFFFFFFFF}] }
  return 0
}

proc ::model::compare {relation a b} {
  switch $relation {
    EQ { expr {$a == $b} }
    NE { expr {$a != $b} }
    LT { expr {$a < $b} }
    GT { expr {$a > $b} }
    LE { expr {$a <= $b} }
    GE { expr {$a >= $b} }
  }
}

# A relation over a field's text and number (exists: the field is present).
proc ::model::relation_holds {object exists value number} {
  set kind [lindex $object 0]
  switch $kind {
    relation {
      lassign $object - type relation constant
      switch $type {
        number { return [expr {$exists && [compare $relation $number $constant]}] }
        length { return [compare $relation [expr {$exists ? [string length $value] : 0}] $constant] }
        text { return [expr {$exists && [compare $relation [string compare $value $constant] 0]}] }
      }
    }
    contains { return [expr {$exists && ($number & [lindex $object 1]) != 0}] }
    glob { return [glob_match [lindex $object 1] [expr {$exists ? $value : ""}]] }
    present { return $exists }
  }
  error "not a relation: $object"
}

proc ::model::holds {h} {
  variable text
  variable number
  variable client
  variable flags
  set object [object $h]
  set args [lrange $object 1 end]
  switch [lindex $object 0] {
    constant { return [lindex $args 0] }
    relation - contains {
      set f [lindex $object end]
      set exists [present_field $f]
      return [relation_holds $object $exists [expr {$exists ? $text($f) : ""}] [expr {$exists ? $number($f) : 0}]]
    }
    glob {
      set f [lindex $args 1]
      return [glob_match [lindex $args 0] [expr {[present_field $f] ? $text($f) : ""}]]
    }
    present { return [present_field [lindex $args 0]] }
    absent { return [expr {![present_field [lindex $args 0]]}] }
    ipM { return [expr {($client & [lindex $args 1]) == [lindex $args 0]}] }
    has {
      lassign $args name relation
      set value [cookie_value $name]
      if {$value eq ""} { return 0 }
      set value [lindex $value 0]
      return [relation_holds [object $relation] 1 $value [strtoul $value]]
    }
    NOT { return [expr {![holds [lindex $args 0]]}] }
    logic {
      lassign $args op left right
      switch $op {
        OR { return [expr {[holds $left] || [holds $right]}] }
        NOR { return [expr {!([holds $left] || [holds $right])}] }
        AND { return [expr {[holds $left] && [holds $right]}] }
        NAND { return [expr {!([holds $left] && [holds $right])}] }
      }
    }
    APR - OPR { return [location_matches [lindex $object 0] [lindex $args 0]] }
    context { return [context_holds [lindex $args 0]] }
  }
  error "not a predicate: $object"
}

# The value of the first cookie of the name, in a one-element list; {} when
# there is none. Quotes around a value are removed.
proc ::model::cookie_value {name} {
  variable cookies
  foreach c $cookies {
    if {[string first "$name=" $c] != 0} continue
    set value [string range $c [string length "$name="] end]
    if {[string length $value] >= 2 && [string index $value 0] eq "\"" && [string index $value end] eq "\""} {
      set value [string range $value 1 end-1]
    }
    return [list $value]
  }
  return {}
}

proc ::model::keepalive {} {
  variable text
  variable number
  set alive [expr {[present_field HTTP_VERSION] && $text(HTTP_VERSION) eq "HTTP/1.1"}]
  if {[present_field KEEP_ALIVE]} { set alive 1 }
  if {[present_field CONNECTION]} {
    if {$number(CONNECTION) & 1} { set alive 0 }
    if {$number(CONNECTION) & 2} { set alive 1 }
  }
  return $alive
}

proc ::model::context_holds {flag} {
  variable flags
  variable text
  set force [expr {"forceConnection" in $flags}]
  set keep [expr {"forceKeepAlive" in $flags}]
  set differs [expr {$force && [keepalive] != $keep}]
  set version11 [expr {[present_field HTTP_VERSION] && $text(HTTP_VERSION) eq "HTTP/1.1"}]
  switch $flag {
    CD { return $differs }
    CI { return [expr {$differs && $version11 != $keep}] }
    SCI { return [expr {"insertSetCookie" in $flags}] }
    SSLI { return [expr {"insertSslCipher" in $flags}] }
  }
}

# The Location names the request program's host ("APR"), or its host and
# port ("OPR") followed by the end or a "/".
proc ::model::location_matches {kind f} {
  variable text
  variable location_host
  variable location_port
  if {![present_field $f]} { return 0 }
  set url "http://$location_host"
  if {[string first $url $text($f)] != 0} { return 0 }
  if {$kind eq "APR"} { return 1 }
  set rest [string range $text($f) [string length $url] end]
  if {[string first ":$location_port" $rest] != 0} { return 0 }
  set after [string range $rest [string length ":$location_port"] end]
  return [expr {$after eq "" || [string index $after 0] eq "/"}]
}

# --- The glob automaton: states of one test and two successors; no
# backtracking past the last "*".

namespace eval ::model { variable gstates; variable gcount 0 }

proc ::model::gstate {test literal on_true on_false} {
  variable gstates
  variable gcount
  set s [incr gcount]
  set gstates($s) [dict create test $test literal $literal t $on_true f $on_false]
  return $s
}
proc ::model::gfinal {kind} { gstate $kind "" "" "" }
proc ::model::gget {s key} {
  variable gstates
  dict get $gstates($s) $key
}
proc ::model::gset {s key value} {
  variable gstates
  dict set gstates($s) $key $value
}

proc ::model::glob_build {pattern} {
  set start [gstate isEmpty "" [gfinal accept] [gfinal reject]]
  set cur $start
  set star ""
  set prev ""
  foreach c [split $pattern ""] {
    if {$c eq "*"} {
      gset $cur f $cur
      set star $cur
      continue
    }
    set otherwise [expr {$star ne "" ? $star : [gfinal reject]}]
    if {$c eq "?"} {
      gset $cur test skip
      set n [gstate isEmpty "" [gget $cur t] $otherwise]
    } else {
      gset $cur test literal
      gset $cur literal $c
      set n [gstate isEmpty "" [gfinal accept] $otherwise]
    }
    gset $cur t $n
    set prev $cur
    set cur $n
  }
  if {[gget $cur f] eq $cur} {
    if {$cur eq $start} {
      gset $start f [gfinal accept]
    } else {
      gset $prev t [gfinal accept]
    }
  }
  return $start
}

proc ::model::gnext {s textVar posVar} {
  upvar $textVar text $posVar pos
  set left [expr {[string length $text] - $pos}]
  switch [gget $s test] {
    isEmpty { set holds [expr {$left <= 0}] }
    skip {
      set holds [expr {$left > 0}]
      if {$holds} { incr pos }
    }
    literal {
      set holds 0
      if {$left > 0} {
        set holds [expr {[string index $text $pos] eq [gget $s literal]}]
        incr pos
      }
    }
    default { error "a final state has no test" }
  }
  return [gget $s [expr {$holds ? "t" : "f"}]]
}

proc ::model::glob_match {start text} {
  set pos 0
  set s $start
  if {[string length $text] > 0} {
    while 1 {
      set s [gnext $s text pos]
      if {[gget $s test] eq "accept"} { return 1 }
      if {[gget $s test] eq "reject"} { return 0 }
      if {$pos >= [string length $text]} break
    }
  }
  set s [gnext $s text pos]
  return [expr {[gget $s test] eq "accept"}]
}

# --- decide

proc ::model::set_field {name value {num ""}} {
  variable text
  variable number
  set text($name) $value
  set number($name) [expr {$num eq "" ? [strtoul $value] : $num}]
}

proc ::model::token_bits {value table} {
  set bits 0
  foreach token [split $value ","] {
    set i [lsearch -exact -nocase $table [string trim $token]]
    if {$i >= 0} { set bits [expr {$bits | (1 << $i)}] }
  }
  return $bits
}

proc ::model::load_message {message} {
  variable text
  variable number
  variable cookies
  variable client
  variable flags
  array unset text
  array unset number
  set cookies {}
  set flags [expr {[dict exists $message flags] ? [dict get $message flags] : {}}]
  set client 0
  if {[dict exists $message client]} {
    foreach octet [split [dict get $message client] .] { set client [expr {($client << 8) | $octet}] }
  }
  set_field HTTP_VERSION [expr {[dict exists $message version] ? [dict get $message version] : "HTTP/1.1"}]
  if {[dict exists $message method]} {
    set method [dict get $message method]
    set_field METHOD $method [token_bits $method {
      OPTIONS GET HEAD POST PUT DELETE TRACE CONNECT PROPFIND PROPPATCH MKCOL COPY MOVE LOCK UNLOCK}]
  }
  if {[dict exists $message uri]} { set_field URI [dict get $message uri] }
  if {[dict exists $message status]} { set_field RESPONSE_CODE [dict get $message status] }
  set headers {
    host HOST_HEADER cookie COOKIE connection CONNECTION content-length CONTENT_LENGTH referer REFERER
    user-agent USER_AGENT accept ACCEPT accept-language ACCEPT_LANGUAGE range RANGE keep-alive KEEP_ALIVE
    transfer-encoding TRANSFER_ENCODING location LOCATION
  }
  if {[dict exists $message headers]} {
    foreach {name value} [dict get $message headers] {
      set lower [string tolower $name]
      if {![dict exists $headers $lower]} continue
      set f [dict get $headers $lower]
      switch $f {
        CONNECTION { set_field $f $value [token_bits $value {close keep-alive}] }
        TRANSFER_ENCODING { set_field $f $value [token_bits $value {chunked gzip}] }
        default { set_field $f $value }
      }
      if {$f eq "COOKIE"} {
        foreach c [split $value ";"] { lappend cookies [string trim $c] }
      }
    }
  }
}

proc ::model::verb_words {h} {
  set words {}
  while 1 {
    set object [object $h]
    lassign $object kind command next
    if {$kind eq "transform"} {
      return [list [concat $command [lrange $object 2 end]]]
    }
    if {$command eq "NOP"} { return $words }
    lappend words [concat $command [lrange $object 3 end]]
    set h $next
  }
}

proc ::decide {program message} {
  ::model::load_message $message
  lassign [::model::object $program] kind type rules
  if {$kind ne "program"} { error "not a program: $program" }
  if {$type eq "request"} {
    set ::model::location_host [lindex [::model::object $program] 4]
    set ::model::location_port [lindex [::model::object $program] 5]
  }
  set chosen {}
  for {set rule $rules} {$rule != 0} {set rule [lindex [::model::object $rule] 3]} {
    lassign [::model::object $rule] - predicate action
    if {![::model::holds $predicate]} continue
    lappend chosen {*}[::model::verb_words $action]
    if {$type ne "transform"} break
  }
  if {[llength $chosen] == 0} { return none }
  return [join [lmap verb $chosen { join $verb " " }] "; "]
}
