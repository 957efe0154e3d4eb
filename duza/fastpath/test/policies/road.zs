# A virtual service's request policy and its header transforms: cookie
# persistence by the session cookie, a query hash for searches, the client's
# address and a fixed header added, the Connection header rewritten.
header URI; header COOKIE; header CONNECTION;

pragma program "vs1";
pragma host "www.example.com";
pragma port 8443;

function policy {
  select {
    case COOKIE has "SID" != "" { cookie "SID"; cookiePersist "Set-Cookie: SID=" "; path=/"; forward 10; }
    case URI matches "/search*" { query "q"; forward 20; }
    case true { forward 30; }
  }
}

function transform {
  decide {
    when true { insertHeader "X-Served-By: fastpath"; }
    when CD { deleteHeader CONNECTION; }
    when CI { endOfHeaders; }
    when true { sourceipHeader "X-Client"; }
  }
}
