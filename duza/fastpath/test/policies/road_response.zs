# The virtual service's response policy: a redirect to the service's own
# host, whatever its port, is told to the client as the service's https
# address and port, the rest of the Location kept.
header LOCATION; header RESPONSE_CODE;

pragma program "vs1r";

function policy {
  select {
    case RESPONSE_CODE == "302" { redirect "http://www.example.com"; forward 1; }
    case true { forward 2; }
  }
}

function transform {
  decide {
    when allports(LOCATION) { locationHeader LOCATION; }
  }
}
