// The images of the button bar, and their pictures under the pointer.

var loadedImages = [];

// Loads the images named in the arguments before they are first shown.
function loadImages() {
  for (var i = 0; i < arguments.length; i++) {
    var image = new Image();
    image.src = arguments[i];
    loadedImages.push(image);
  }
}

// Shows `source` in the image of id `id`.
function swapImage(id, source) {
  var image = document.getElementById(id);
  if (image) image.src = source;
}
