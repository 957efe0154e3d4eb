# The framing road's request policy: every request forwarded by the road's
# request policy (4) as it came, framed by the engine's own programs.
header METHOD;

pragma program "frame";

function policy {
  select {
    case true { forward 4; }
  }
}
