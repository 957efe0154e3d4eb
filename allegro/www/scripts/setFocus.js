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

// The field of id `id`, given `value` first.
function setFocusIdValue(id, value) {
  var element = document.getElementById(id);
  if (element) element.value = value;
  focusElement(element);
}
