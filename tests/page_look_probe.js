// Read by tests/page_look.sh into a page of qorvel-convert: what the browser
// made of the page's numbers, marks and colours, written into the page as
// one line "key=value ..." for the shell to read from --dump-dom.
(() => {
  const pre = document.querySelector("pre.code");
  const markers = [...pre.querySelectorAll("span.ln, span.hl")];
  const out = {};

  // The text as innerText and as a selection's copy reads it, in base64 of
  // its UTF-8 bytes, for the shell to compare with the input.
  const base64 = s => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
  out.text = base64(pre.innerText);
  getSelection().selectAllChildren(pre);
  out.copied = base64(getSelection().toString());
  getSelection().removeAllRanges();

  // The number column: each number drawn, and the code of every line
  // starting at one x (the place right after the marker).
  const numbered = markers.filter(m => m.classList.contains("ln"));
  out.numbers = numbered.filter(m => getComputedStyle(m, "::before").content !== "none").length;
  const starts = new Set(numbered.map(m => {
    const r = document.createRange();
    r.setStartAfter(m);
    r.collapse(true);
    return Math.round(r.getBoundingClientRect().left);
  }));
  out.codeStarts = starts.size;
  const widths = new Set(numbered.map(m => Math.round(parseFloat(getComputedStyle(m, "::before").width))));
  out.numberWidths = [...widths].join(",");

  // Marked lines: the band behind them, and its colour.
  const marked = markers.filter(m => m.classList.contains("hl"));
  out.marked = marked.map(m => m.dataset.n || "").join(",");
  const band = marked.length ? getComputedStyle(marked[0], "::after") : null;
  out.band = band ? band.backgroundColor.replace(/ /g, "") : "none";
  out.bandPosition = band ? band.position : "none";

  // WCAG contrast of each class's colour on the code's background and on the band.
  const rgb = c => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
  const lum = c => {
    const [r, g, b] = rgb(c).map(v => {
      v /= 255;
      return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const styleOf = sel => {
    const e = pre.querySelector(sel);
    return e ? getComputedStyle(e) : null;
  };
  let background = getComputedStyle(pre).backgroundColor;
  if (background === "rgba(0, 0, 0, 0)") background = getComputedStyle(document.body).backgroundColor;
  if (background === "rgba(0, 0, 0, 0)") background = "rgb(255, 255, 255)";
  const colours = {text: getComputedStyle(pre).color};
  for (const cls of ["comment", "string", "reserved"]) {
    const s = styleOf("." + cls);
    if (s) colours[cls] = s.color;
  }
  if (numbered.length) colours.number = getComputedStyle(numbered[0], "::before").color;
  out.reserved = colours.reserved.replace(/ /g, "");
  const low = [];
  let least = 21;
  for (const [name, colour] of Object.entries(colours)) {
    for (const [where, bg] of [["background", background], ["band", band && band.backgroundColor]]) {
      if (!bg) continue;
      const r = ratio(colour, bg);
      least = Math.min(least, r);
      if (r < 4.5) low.push(name + "-on-" + where + ":" + r.toFixed(2));
    }
  }
  out.least = least.toFixed(2);
  out.low = low.join(",") || "none";

  const p = document.createElement("p");
  p.id = "probe";
  p.textContent = Object.entries(out).map(([k, v]) => k + "=" + v).join(" ");
  document.body.appendChild(p);
})();
