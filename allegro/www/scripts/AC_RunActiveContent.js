// Loader of the pages' Flash movies: writes the movie's OBJECT and EMBED
// elements where the page calls it. Read after the page set TQ_FlashScript
// false, it sets the flag, so that the page leaves the writing to it.

var TQ_FlashScript = true;

// The attribute pairs of the call ('movie', '/flash/graph.swf', 'id', ...)
// as an object.
function AC_Arguments(args) {
  var pairs = {};
  for (var i = 0; i + 1 < args.length; i += 2) pairs[args[i].toLowerCase()] = String(args[i + 1]);
  return pairs;
}

function AC_Quoted(text) {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// The markup of the movie, its player fetched over the page's own scheme.
function AC_Markup(secure, args) {
  var a = AC_Arguments(args);
  var scheme = secure ? "https" : "http";
  var params = "";
  var names = ["movie", "flashvars", "bgcolor", "quality", "menu", "devicefont", "scale"];
  for (var i = 0; i < names.length; i++)
    if (a[names[i]] !== undefined)
      params += '<param name="' + names[i] + '" value="' + AC_Quoted(a[names[i]]) + '">';
  var size = ' width="' + AC_Quoted(a.width || "100%") + '" height="' + AC_Quoted(a.height || "100%") + '"';
  return '<object classid="clsid:D27CDB6E-AE6D-11cf-96B8-444553540000" codebase="' + scheme +
         '://download.macromedia.com/pub/shockwave/cabs/flash/swflash.cab#version=6,0,65,00" id="' +
         AC_Quoted(a.id || "") + '"' + size + '>' + params + '<embed src="' + AC_Quoted(a.movie || "") +
         '" flashvars="' + AC_Quoted(a.flashvars || "") + '" name="' + AC_Quoted(a.id || "") + '"' + size +
         ' type="application/x-shockwave-flash" pluginspage="' + scheme +
         '://www.macromedia.com/go/getflashplayer"></embed></object>';
}

function AC_RunFlContent() {
  document.write(AC_Markup(false, arguments));
}

function AC_RunFlContentSecure() {
  document.write(AC_Markup(true, arguments));
}
