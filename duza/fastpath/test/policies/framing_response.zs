# The framing road's response policy: every response delivered by the
# road's response policy (6) as it came.
header RESPONSE_CODE;

pragma program "framer";

function policy {
  select {
    case true { forward 6; }
  }
}
