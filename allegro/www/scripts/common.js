// Helpers of every page.

// Lets a form go only once: later clicks of its buttons do nothing.
var formSubmitted = false;
function submitOnce() {
  if (formSubmitted) return false;
  formSubmitted = true;
  return true;
}

// The value of the page's own query item `name`, or "".
function queryValue(name) {
  var items = window.location.search.substring(1).split("&");
  for (var i = 0; i < items.length; i++) {
    var pair = items[i].split("=");
    if (decodeURIComponent(pair[0]) === name) return pair.length > 1 ? decodeURIComponent(pair[1]) : "";
  }
  return "";
}
