# Predicates over the fields the engine's parse program fills: globs,
# text, integer and length relations, cookies, presence, and their
# combinations. The policy picks the first of four; the transform inserts
# one "X-P<n>: 1" per predicate that holds, so that every predicate shows
# on every request (heads_reference.tcl computes the same from the head).
header METHOD; header URI; header HOST_HEADER; header USER_AGENT;
header COOKIE; header ACCEPT; header REFERER;
# The port is the engine's own field; the parse statement only types it.
header Host; parse hostAndPort "^([^:]*):?([0-9]*)";
field HOST_HEADER_PORT from Host extract 2 parse hostAndPort type int;
function policy {
  select {
    case URI matches "/img/*.png" { forward 1; }
    case METHOD == "POST" and URI matches "/api/*" { forward 2; }
    case HOST_HEADER_PORT == 8080 { forward 3; }
    case true { forward 4; }
  }
}
function transform {
  decide {
    when URI matches "/img/*.png" { insertHeader "X-P1: 1"; }
    when URI matches "*.html" { insertHeader "X-P2: 1"; }
    when USER_AGENT matches "*bot*" { insertHeader "X-P3: 1"; }
    when USER_AGENT matches "Mozilla/?.0 (*)*" { insertHeader "X-P4: 1"; }
    when HOST_HEADER == "www.example.com" { insertHeader "X-P5: 1"; }
    when HOST_HEADER < "m" { insertHeader "X-P6: 1"; }
    when HOST_HEADER_PORT == 8080 { insertHeader "X-P7: 1"; }
    when HOST_HEADER_PORT > 1024 { insertHeader "X-P8: 1"; }
    when length(URI) > 20 { insertHeader "X-P9: 1"; }
    when COOKIE has "SID" == "7" { insertHeader "X-P10: 1"; }
    when COOKIE has "SID" != "" { insertHeader "X-P11: 1"; }
    when REFERER absent { insertHeader "X-P12: 1"; }
    when ACCEPT present and not (METHOD == "GET") { insertHeader "X-P13: 1"; }
    when METHOD == "POST" and URI matches "/api/*" or REFERER present { insertHeader "X-P14: 1"; }
    when METHOD != "GET" { insertHeader "X-P15: 1"; }
  }
}
