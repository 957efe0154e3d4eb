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

// The table pages' selection boxes ("rid"): the heading's box selects or
// clears them all, or, given the box, only those of its type ("tqTBV").
function toggleRid(checked, box) {
  var type = box ? box.getAttribute("tqTBV") : null;
  var boxes = document.getElementsByName("rid");
  for (var i = 0; i < boxes.length; i++) {
    if (boxes[i].type !== "checkbox") continue;
    if (type === null || boxes[i].getAttribute("tqTBV") === type) boxes[i].checked = checked;
  }
}

// A row action needs a selected row.
function validateCheckboxes() {
  var boxes = document.getElementsByName("rid");
  for (var i = 0; i < boxes.length; i++)
    if (boxes[i].type !== "checkbox" || boxes[i].checked) return true;
  alert("Please select at least one row.");
  return false;
}
