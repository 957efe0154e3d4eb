// Drop-downs whose first entry stands for a value typed in: the text box of
// the same name (element `id`) shows while that entry is picked, and only
// then is submitted.
function eeChanged(select, id) {
  var box = document.getElementById(id);
  if (!box) return;
  var other = select.selectedIndex === 0;
  box.style.display = other ? "" : "none";
  box.disabled = !other;
  select.disabled = false;
}
