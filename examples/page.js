// The demo's page: globals of several types and a nested object.
var title = "VezaV demo";
var visits = 3;
var ratio = 0.75;
var enabled = true;
var settings = { window: { width: 800, height: 600 }, theme: "dark" };
// A page function the host calls with arguments; it answers an object.
var app = {
  layout: {
    describe: function (name, size) {
      return { name: name, area: size.width * size.height, tags: ["panel", settings.theme] };
    }
  }
};
