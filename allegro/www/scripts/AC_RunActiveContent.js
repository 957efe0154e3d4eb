// Loader of the graphs' movies. Without a player the pages show their
// tables instead: TQ_FlashScript tells them that this loader was read.

var TQ_FlashScript = true;

function writeMovie(secure, args) {
  var scheme = secure ? "https" : "http";
  var movie = document.createElement("object");
  movie.setAttribute("type", "application/x-shockwave-flash");
  for (var i = 0; i + 1 < args.length; i += 2) {
    if (args[i] === "movie") movie.setAttribute("data", args[i + 1] + ".swf");
    else movie.setAttribute(args[i], args[i + 1]);
  }
  movie.setAttribute("data-scheme", scheme);
  document.body.appendChild(movie);
}

function AC_RunFlContent() {
  writeMovie(false, arguments);
}

function AC_RunFlContentSecure() {
  writeMovie(true, arguments);
}
