/*
 * Holds the report page's style sheet and script as raw string literals, for writing inline into
 * the page. The script reads the report data from the JSON in the tessik-data element and draws it
 * into SVG layers. It draws a dot per port, a marker per error shape coloured by the second
 * segment of its category path, and a ring around each error that has shapes. It also builds the
 * filter checkboxes and a list section for each category that has errors, and select links the
 * list and the picture both ways. It finds its elements by id, and the classes it toggles are
 * defined in the style sheet.
 */
#include "core/lvs/report_html_assets.h"

namespace tessik_core::lvs {

// The body is a column flexbox at 100vh and main has min-height:0, so the SVG view shrinks to fit
// under the header instead of overflowing. Outlines, markers and halos use non-scaling-stroke, so
// their stroke widths stay the same on screen at any zoom. No markup sets the classes hl,
// selected, dragging and hidden; the script toggles them. hl thickens the selected error's
// markers, selected tints its list entry, dragging changes the cursor while panning, and hidden
// removes unchecked categories.
const char kHtmlStyle[] = R"css(
body{margin:0;font:14px/1.4 system-ui,sans-serif;color:#222;background:#fafafa;display:flex;flex-direction:column;height:100vh}
header{padding:8px 16px;border-bottom:1px solid #ddd;display:flex;flex-wrap:wrap;gap:8px 32px;align-items:center}
h1{margin:0;font-size:20px}
h1.pass{color:#217a21}
h1.fail{color:#b22222}
#counts{border-collapse:collapse;font-size:13px}
#counts th,#counts td{padding:1px 10px;text-align:center;border:1px solid #ddd}
#run{display:grid;grid-template-columns:auto auto;gap:0 8px;margin:0;font-size:12px}
#run dt{color:#666}
#run dd{margin:0;font-family:monospace;overflow-wrap:anywhere}
main{flex:1;display:flex;min-height:0}
#picture{flex:1;display:flex;flex-direction:column;min-width:0}
#toolbar{padding:4px 8px;font-size:12px;color:#555}
#view{flex:1;width:100%;min-height:300px;background:#fff;cursor:grab;touch-action:none;display:block}
#view.dragging{cursor:grabbing}
.outlines{fill:none;stroke:#8a8a8a;stroke-width:.6px;vector-effect:non-scaling-stroke}
.shapes{fill:#7f9db9;fill-opacity:.3;stroke:none}
.tiles{fill:#4a5568}
.port{fill:#217a21;fill-opacity:.7}
.marker{stroke-width:2px;vector-effect:non-scaling-stroke;fill-opacity:.25;cursor:pointer}
.marker-edge{fill:none}
.marker.hl{stroke-width:5px;fill-opacity:.55}
.halo{fill:none;stroke-width:2px;vector-effect:non-scaling-stroke;stroke-opacity:.8;cursor:pointer}
.halo.hl{stroke-width:4px}
#errors{width:400px;flex:none;overflow:auto;border-left:1px solid #ddd;padding:8px 12px;background:#fff}
#filters label{display:inline-block;margin:0 12px 4px 0;font-size:12px;white-space:nowrap}
.swatch{display:inline-block;width:10px;height:10px;margin-right:4px;border-radius:2px}
#list h2{font-size:14px;margin:12px 0 4px}
#list h2 .path{font-weight:normal;color:#777;font-family:monospace;font-size:12px}
#list ol{margin:0;padding-left:24px}
.entry{cursor:pointer;padding:2px 4px;border-radius:3px;overflow-wrap:anywhere}
.entry:hover{background:#f0f0f0}
.entry.selected{background:#ffe9a8}
.entry pre{margin:2px 0 0;font-size:11px;color:#555;white-space:pre-wrap}
.hidden{display:none}
)css";

// Shared state is view (the viewBox, in y-down units), dots (circles kept at a fixed screen
// radius) and selected (the highlighted error, -1 for none). Each setView sets every dot's r to
// its pixel radius divided by pixels per unit, which is why a resize re-applies the view. showBox
// flips the chip's y-up box: [0, 0, 100, 50] with room 0.03 shows 106 by 53 at x -3, y -51.5.
// Wheel zoom scales about the pointer by exp of deltaY*0.002, clamped to [-1, 1]: a deltaY of 100
// gives about 1.22, zooming out. List clicks zoom to the error; marker clicks only scroll the
// list.
const char kHtmlScript[] = R"js(
(function () {
  "use strict";
  var NS = "http://www.w3.org/2000/svg";
  var data = JSON.parse(document.getElementById("tessik-data").textContent);
  var svg = document.getElementById("view");
  var markerLayer = document.getElementById("markers");
  var portLayer = document.getElementById("ports");
  var haloLayer = document.getElementById("halos");
  var list = document.getElementById("list");
  var filters = document.getElementById("filters");
  var COLOURS = {instance: "#d62728", net: "#ff7f0e", port: "#9467bd", open: "#1f77b4",
                 "short": "#e377c2"};
  var view = {x: 0, y: 0, w: 1, h: 1};
  var dots = [];  // [circle, radius in screen pixels]
  var selected = -1;
  var errors = data.errors;

  function make(name, attrs) {
    var e = document.createElementNS(NS, name);
    for (var k in attrs) {
      if (Object.prototype.hasOwnProperty.call(attrs, k)) e.setAttribute(k, String(attrs[k]));
    }
    return e;
  }
  function colourOf(category) { return COLOURS[category.split(".")[1]] || "#d62728"; }
  function pixelsPerUnit() {
    var r = svg.getBoundingClientRect();
    if (!r.width || !r.height) return 1;
    return Math.min(r.width / view.w, r.height / view.h);
  }
  // The view in the picture's own units, where y points down.
  function setView(x, y, w, h) {
    if (!(w > 0 && h > 0 && isFinite(x) && isFinite(y) && isFinite(w) && isFinite(h))) return;
    view = {x: x, y: y, w: w, h: h};
    svg.setAttribute("viewBox", x + " " + y + " " + w + " " + h);
    var unit = 1 / pixelsPerUnit();
    for (var i = 0; i < dots.length; i++) dots[i][0].setAttribute("r", dots[i][1] * unit);
  }
  // Shows the chip box [x0, y0, x1, y1] (y up) with room around it, and at
  // least `least` micrometres across.
  function showBox(b, room, least) {
    var w = Math.max((b[2] - b[0]) * (1 + 2 * room), least);
    var h = Math.max((b[3] - b[1]) * (1 + 2 * room), least);
    var cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
    setView(cx - w / 2, -cy - h / 2, w, h);
  }
  function fit() { showBox(data.bounds, 0.03, 1); }

  function grow(box, x, y) {
    box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y);
    box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y);
  }
  function shapeElement(s, colour, box) {
    var t = s[0], e, i;
    if (t === "box") {
      e = make("rect", {x: Math.min(s[1], s[3]), y: Math.min(s[2], s[4]),
                        width: Math.abs(s[3] - s[1]), height: Math.abs(s[4] - s[2])});
      grow(box, s[1], s[2]); grow(box, s[3], s[4]);
    } else if (t === "polygon") {
      var points = [];
      for (i = 1; i + 1 < s.length; i += 2) { points.push(s[i] + "," + s[i + 1]); grow(box, s[i], s[i + 1]); }
      e = make("polygon", {points: points.join(" ")});
    } else if (t === "edge") {
      e = make("line", {x1: s[1], y1: s[2], x2: s[3], y2: s[4]});
      grow(box, s[1], s[2]); grow(box, s[3], s[4]);
    } else if (t === "point") {
      e = make("circle", {cx: s[1], cy: s[2], r: 1});
      dots.push([e, 6]);
      grow(box, s[1], s[2]);
    } else {
      return null;
    }
    e.setAttribute("class", "marker marker-" + t);
    e.setAttribute("stroke", colour);
    e.setAttribute("fill", colour);
    return e;
  }

  // Ports of the chip: smaller when there are many, so that they do not
  // cover the picture.
  var portRadius = data.ports.length > 200 ? 1.5 : 3.5;
  data.ports.forEach(function (p) {
    var c = make("circle", {cx: p[1], cy: p[2], r: 1, "class": "port"});
    var title = make("title", {});
    title.textContent = "port " + p[0];
    c.appendChild(title);
    dots.push([c, portRadius]);
    portLayer.appendChild(c);
  });

  // Markers and list entries of every error, grouped by category.
  var groups = {};
  errors.forEach(function (err, index) {
    var colour = colourOf(err.category);
    err.box = [Infinity, Infinity, -Infinity, -Infinity];
    err.elements = [];
    err.shapes.forEach(function (s) {
      var e = shapeElement(s, colour, err.box);
      if (!e) return;
      var title = make("title", {});
      title.textContent = err.message;
      e.appendChild(title);
      e.addEventListener("click", function () { select(index, false); });
      err.elements.push(e);
      markerLayer.appendChild(e);
    });
    // A ring of fixed size on screen around the error, so that it shows
    // at any zoom, also where its shapes are smaller than a pixel.
    if (err.elements.length) {
      err.halo = make("circle", {cx: (err.box[0] + err.box[2]) / 2,
                                 cy: (err.box[1] + err.box[3]) / 2, r: 1, "class": "halo",
                                 stroke: colour});
      var ringTitle = make("title", {});
      ringTitle.textContent = err.message;
      err.halo.appendChild(ringTitle);
      err.halo.addEventListener("click", function () { select(index, false); });
      dots.push([err.halo, 11]);
      haloLayer.appendChild(err.halo);
    }
    (groups[err.category] = groups[err.category] || []).push(index);
  });

  data.categories.forEach(function (c) {
    var path = c[0], members = groups[path];
    if (!members) return;
    var colour = colourOf(path);
    var label = document.createElement("label");
    var box = document.createElement("input");
    box.type = "checkbox";
    box.checked = true;
    box.setAttribute("data-category", path);
    var swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = colour;
    label.appendChild(box);
    label.appendChild(swatch);
    label.appendChild(document.createTextNode(c[1] + " (" + members.length + ")"));
    filters.appendChild(label);

    var section = document.createElement("section");
    section.setAttribute("data-category", path);
    var heading = document.createElement("h2");
    heading.appendChild(document.createTextNode(c[1] + " "));
    var count = document.createElement("span");
    count.className = "count";
    count.textContent = "(" + members.length + ")";
    heading.appendChild(count);
    var pathText = document.createElement("span");
    pathText.className = "path";
    pathText.textContent = " " + path;
    heading.appendChild(pathText);
    section.appendChild(heading);
    var ol = document.createElement("ol");
    members.forEach(function (index) {
      var err = errors[index];
      var li = document.createElement("li");
      li.className = "entry";
      li.tabIndex = 0;
      li.setAttribute("data-index", String(index));
      li.appendChild(document.createTextNode(err.message));
      if (err.comment) {
        var pre = document.createElement("pre");
        pre.textContent = err.comment;
        li.appendChild(pre);
      }
      li.addEventListener("click", function () { select(index, true); });
      li.addEventListener("keydown", function (ev) {
        if (ev.key === "Enter") select(index, true);
      });
      err.entry = li;
      ol.appendChild(li);
    });
    section.appendChild(ol);
    list.appendChild(section);

    box.addEventListener("change", function () {
      section.classList.toggle("hidden", !box.checked);
      members.forEach(function (index) {
        var err = errors[index];
        err.elements.forEach(function (e) { e.classList.toggle("hidden", !box.checked); });
        if (err.halo) err.halo.classList.toggle("hidden", !box.checked);
      });
    });
  });

  function select(index, zoom) {
    if (selected >= 0) {
      var old = errors[selected];
      old.elements.forEach(function (e) { e.classList.remove("hl"); });
      if (old.halo) old.halo.classList.remove("hl");
      if (old.entry) old.entry.classList.remove("selected");
    }
    selected = index;
    var err = errors[index];
    err.elements.forEach(function (e) { e.classList.add("hl"); markerLayer.appendChild(e); });
    if (err.halo) err.halo.classList.add("hl");
    if (err.entry) {
      err.entry.classList.add("selected");
      if (!zoom) err.entry.scrollIntoView({block: "nearest"});
    }
    if (zoom && err.elements.length) showBox(err.box, 0.5, 20);
  }

  // Pan with a drag, zoom with the wheel around the pointer.
  var drag = null;
  svg.addEventListener("pointerdown", function (ev) {
    if (ev.button !== 0) return;
    drag = {x: ev.clientX, y: ev.clientY, view: view, id: ev.pointerId};
    svg.setPointerCapture(ev.pointerId);
    svg.classList.add("dragging");
  });
  svg.addEventListener("pointermove", function (ev) {
    if (!drag) return;
    var ppu = pixelsPerUnit();
    setView(drag.view.x - (ev.clientX - drag.x) / ppu, drag.view.y - (ev.clientY - drag.y) / ppu,
            drag.view.w, drag.view.h);
  });
  function endDrag() {
    if (!drag) return;
    if (svg.hasPointerCapture(drag.id)) svg.releasePointerCapture(drag.id);
    drag = null;
    svg.classList.remove("dragging");
  }
  svg.addEventListener("pointerup", endDrag);
  svg.addEventListener("pointercancel", endDrag);
  svg.addEventListener("wheel", function (ev) {
    ev.preventDefault();
    var ctm = svg.getScreenCTM();
    if (!ctm) return;
    var p = new DOMPoint(ev.clientX, ev.clientY).matrixTransform(ctm.inverse());
    var f = Math.exp(Math.max(-1, Math.min(1, ev.deltaY * 0.002)));
    setView(p.x - (p.x - view.x) * f, p.y - (p.y - view.y) * f, view.w * f, view.h * f);
  }, {passive: false});
  document.getElementById("fit").addEventListener("click", fit);
  window.addEventListener("resize", function () { setView(view.x, view.y, view.w, view.h); });
  fit();
})();
)js";

}  // namespace tessik_core::lvs
