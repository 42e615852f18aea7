// Loads the lazy images as lazy loaders do, and marks the page as scripted.
for (const image of document.querySelectorAll("img[data-src]")) image.src = image.dataset.src;
document.documentElement.classList.add("scripted");
