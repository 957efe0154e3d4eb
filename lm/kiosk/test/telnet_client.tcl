# A telnet client in Tcl over a plain socket: tclsh telnet_client.tcl PORT PASSWORD. It answers the
# server's options (the echo and go-ahead it offers are taken, anything else refused), logs in as op,
# runs a Tcl loop and exits; prints OK or what went wrong.
lassign $argv port password
set IAC 255
set answers {251 253 252 254 253 251 254 252}  ;# WILL->DO/DONT, WONT->DONT, DO->WONT, DONT->WONT

proc fail {why} {
    puts "FAILED tclsh: $why"
    exit 0
}

# The text up to and with `marker`, the options answered on the way; fails after 60 s.
proc upto {s marker} {
    global IAC text
    set deadline [expr {[clock milliseconds] + 60000}]
    while {[set at [string first $marker $text]] < 0} {
        if {[clock milliseconds] > $deadline} { fail "no \"$marker\" in \"$text\"" }
        set byte [read $s 1]
        if {$byte eq ""} {
            if {[eof $s]} { fail "closed before \"$marker\": \"$text\"" }
            after 5
            continue
        }
        binary scan $byte cu code
        if {$code != $IAC} {
            append text $byte
            continue
        }
        fconfigure $s -blocking 1
        binary scan [read $s 1] cu command
        if {$command >= 251 && $command <= 254} {
            binary scan [read $s 1] cu option
            set wanted [expr {$command == 251 && ($option == 1 || $option == 3)}]
            set reply [expr {$command == 251 ? ($wanted ? 253 : 254) : $command == 252 ? 254 : 252}]
            puts -nonewline $s [binary format ccc $IAC $reply $option]
        }
        fconfigure $s -blocking 0
    }
    set got [string range $text 0 [expr {$at + [string length $marker] - 1}]]
    set text [string range $text [expr {$at + [string length $marker]}] end]
    return $got
}

set text ""
if {[catch {socket 127.0.0.1 $port} s]} { fail $s }
fconfigure $s -translation binary -buffering none -blocking 0
upto $s "username: "
puts -nonewline $s "op\r\n"
upto $s "password: "
puts -nonewline $s "$password\r\n"
upto $s "veyco> "
puts -nonewline $s "foreach k {1 2 3} { puts \$k }\r\n"
set shown [string map {"\r" ""} [upto $s "veyco> "]]
if {[lrange [split $shown "\n"] 1 3] ne {1 2 3}} { fail "the loop printed \"$shown\"" }
puts -nonewline $s "exit\r\n"
upto $s "Goodbye"
puts OK
