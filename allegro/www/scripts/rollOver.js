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

// Shows the picture `file` of the image directory in the image of id `id`
// (the bar's buttons change under the pointer).
function setImageSrc(id, file) {
  var image = document.getElementById(id);
  if (image) image.src = "/images/" + file;
}
