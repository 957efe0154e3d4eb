// Puts the keyboard's focus on a form field when a page loads.

function focusElement(element) {
  if (element && typeof element.focus === "function") element.focus();
}

// The first text field of the page's first form.
function setFocusFirst() {
  if (document.forms.length === 0) return;
  var elements = document.forms[0].elements;
  for (var i = 0; i < elements.length; i++) {
    var type = elements[i].type;
    if (type === "text" || type === "password" || type === "textarea") return focusElement(elements[i]);
  }
}

// The field of id `id`.
function setFocusId(id) {
  focusElement(document.getElementById(id));
}

// The control of the form line whose hidden input `name` holds `value` (a
// field's "fid" or a limit's "lid" and its number): the first field after
// that input that takes the keyboard.
function setFocusIdValue(name, value) {
  var marks = document.getElementsByName(name);
  for (var i = 0; i < marks.length; i++) {
    if (marks[i].value !== String(value) || !marks[i].form) continue;
    var elements = marks[i].form.elements;
    for (var j = Array.prototype.indexOf.call(elements, marks[i]) + 1; j < elements.length; j++)
      if (elements[j].type !== "hidden" && !elements[j].disabled) return focusElement(elements[j]);
    return;
  }
}
