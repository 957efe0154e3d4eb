// Helpers of the Flash movies' pages: the movie element by its name, and
// the session id of the page's own address, which the movies' requests
// carry.

function fla_Movie(name) {
  return document.getElementById(name) || document.getElementsByName(name)[0] || null;
}

function fla_SessionId() {
  var sid = /[?&]sid=([^&#]*)/.exec(window.location.search);
  return sid ? decodeURIComponent(sid[1]) : "";
}
