// Object rules of a form: the editor of the rule text of the field `id`
// (the "Editor" button beside it), which writes the edited rule back.
function popObjRule(id, title) {
  var field = document.getElementById(id);
  if (!field) return;
  var rule = window.prompt(title, field.value);
  if (rule !== null) field.value = rule;
}
