// What the pages may ask of the browser's Flash player: whether one is
// installed, and its version.

function AC_FlashVersion() {
  var plugin = navigator.plugins && navigator.plugins["Shockwave Flash"];
  if (!plugin || !plugin.description) return 0;
  var version = /(\d+)\./.exec(plugin.description);
  return version ? parseInt(version[1], 10) : 0;
}

function AC_HasFlash(major) {
  return AC_FlashVersion() >= major;
}
