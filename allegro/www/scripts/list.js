// Ordered lists of a form: the entries of a multiple select move up and
// down, and every entry is selected before the form goes, so that all of
// them are submitted in their order.
function listMove(selectId, step) {
  var list = document.getElementById(selectId);
  if (!list) return;
  var at = list.selectedIndex;
  var to = at + step;
  if (at < 0 || to < 0 || to >= list.options.length) return;
  var moved = list.options[at];
  list.removeChild(moved);
  list.insertBefore(moved, list.options[to] || null);
  list.selectedIndex = to;
}

function listSelectAll(form) {
  var selects = form.getElementsByTagName("select");
  for (var i = 0; i < selects.length; i++)
    if (selects[i].multiple)
      for (var j = 0; j < selects[i].options.length; j++) selects[i].options[j].selected = true;
  return true;
}
