// The reader of an exported chat. The page carries every message as an inert template whose data
// attributes describe the tree; this script builds the visible path from them, lets the reader
// switch between sibling branches, and fills the inspector. It reads nothing from the network.
(function () {
  "use strict";

  var messages = new Map(); // key -> template
  var children = new Map(); // parent key -> [keys] in page order
  var chosen = new Map(); // parent key -> the child key the reader picked
  var templates = document.querySelectorAll("template[data-key]");
  var pathElement = document.getElementById("path");
  var inspector = document.getElementById("inspector");
  var toggle = document.getElementById("toggle");

  function number(value) {
    var n = parseInt(value || "0", 10);
    return isNaN(n) ? 0 : n;
  }
  function keyOf(t) {
    return number(t.getAttribute("data-key"));
  }
  function parentOf(t) {
    return number(t.getAttribute("data-parent"));
  }

  templates.forEach(function (t) {
    var key = keyOf(t);
    var parent = parentOf(t);
    messages.set(key, t);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(key);
    if (t.hasAttribute("data-active")) chosen.set(parent, key);
  });

  // The child shown under `parent`: the reader's pick, the chat's active path, else the newest.
  function childOf(parent) {
    var keys = children.get(parent);
    if (!keys || keys.length === 0) return 0;
    var pick = chosen.get(parent);
    if (pick && keys.indexOf(pick) >= 0) return pick;
    return keys[keys.length - 1];
  }

  // Makes the path run through `key` by picking each of its ancestors.
  function reveal(key) {
    var seen = new Set();
    while (messages.has(key) && !seen.has(key)) {
      seen.add(key);
      var parent = parentOf(messages.get(key));
      chosen.set(parent, key);
      key = parent;
    }
  }

  function visiblePath() {
    var path = [];
    var seen = new Set();
    for (var key = childOf(0); key && !seen.has(key); key = childOf(key)) {
      seen.add(key);
      path.push(key);
    }
    return path;
  }

  // ---- Tabs of a sibling group ----------------------------------------------------------------

  function stripSuffix(text, suffix) {
    return text.length > suffix.length && text.slice(-suffix.length) === suffix
      ? text.slice(0, -suffix.length)
      : text;
  }

  // A tab's name: the label without its segment name and run number.
  function tabName(t) {
    var label = t.getAttribute("data-label") || "";
    if (t.hasAttribute("data-runs")) label = label.replace(/ · \d+$/, "");
    if (t.hasAttribute("data-group")) {
      label = stripSuffix(label, " · " + (t.getAttribute("data-segment-name") || ""));
    }
    return label;
  }

  // Siblings as tabs, each tab a list of segments, each segment a list of run keys.
  function tabsOf(parent) {
    var tabs = [];
    var byTab = new Map();
    (children.get(parent) || []).forEach(function (key) {
      var t = messages.get(key);
      var tabID = t.getAttribute("data-group") || t.getAttribute("data-runs") || String(key);
      var segmentID = t.getAttribute("data-runs") || String(key);
      var tab = byTab.get(tabID);
      if (!tab) {
        tab = { name: tabName(t), segments: [], bySegment: new Map() };
        byTab.set(tabID, tab);
        tabs.push(tab);
      }
      var segment = tab.bySegment.get(segmentID);
      if (!segment) {
        segment = { name: t.getAttribute("data-segment-name") || "", runs: [] };
        tab.bySegment.set(segmentID, segment);
        tab.segments.push(segment);
      }
      segment.runs.push(key);
    });
    return tabs;
  }

  function button(text, className, pressed, action) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = className;
    b.textContent = text;
    if (pressed !== null) b.setAttribute("aria-pressed", pressed ? "true" : "false");
    b.addEventListener("click", action);
    return b;
  }

  function choose(parent, key) {
    chosen.set(parent, key);
    render(key);
  }

  function markOf(t) {
    var mark = t.getAttribute("data-mark");
    if (!mark) return null;
    var span = document.createElement("span");
    span.className = "mark mark-" + mark;
    span.setAttribute("aria-hidden", "true");
    return span;
  }

  function branchStrip(parent, key) {
    var tabs = tabsOf(parent);
    var count = (children.get(parent) || []).length;
    if (count < 2) return null;
    var strip = document.createElement("nav");
    strip.className = "branches";
    strip.setAttribute("aria-label", "Branches");
    var row = document.createElement("div");
    row.className = "tabs";
    var current = null;
    tabs.forEach(function (tab) {
      var inTab = tab.segments.some(function (s) {
        return s.runs.indexOf(key) >= 0;
      });
      if (inTab) current = tab;
      var first = messages.get(tab.segments[0].runs[0]);
      var b = button("", "tab", inTab, function () {
        if (!inTab) choose(parent, tab.segments[0].runs[tab.segments[0].runs.length - 1]);
      });
      var mark = markOf(first);
      if (mark) b.appendChild(mark);
      b.appendChild(document.createTextNode(tab.name));
      row.appendChild(b);
    });
    strip.appendChild(row);
    if (current && (current.segments.length > 1 || current.segments[0].runs.length > 1)) {
      var detail = document.createElement("div");
      detail.className = "segments";
      var segment = null;
      if (current.segments.length > 1) {
        current.segments.forEach(function (s) {
          var inSegment = s.runs.indexOf(key) >= 0;
          if (inSegment) segment = s;
          detail.appendChild(
            button(s.name, "segment", inSegment, function () {
              if (!inSegment) choose(parent, s.runs[s.runs.length - 1]);
            })
          );
        });
      } else {
        segment = current.segments[0];
      }
      if (segment && segment.runs.length > 1) {
        var at = segment.runs.indexOf(key);
        var runs = document.createElement("span");
        runs.className = "runs";
        var previous = button("‹", "step", null, function () {
          choose(parent, segment.runs[(at + segment.runs.length - 1) % segment.runs.length]);
        });
        previous.setAttribute("aria-label", "Previous run");
        var next = button("›", "step", null, function () {
          choose(parent, segment.runs[(at + 1) % segment.runs.length]);
        });
        next.setAttribute("aria-label", "Next run");
        var position = document.createElement("span");
        position.className = "position";
        position.textContent = at + 1 + " of " + segment.runs.length;
        runs.appendChild(previous);
        runs.appendChild(position);
        runs.appendChild(next);
        detail.appendChild(runs);
      }
      strip.appendChild(detail);
    }
    return strip;
  }

  // ---- One message ----------------------------------------------------------------------------

  var statusTexts = {
    truncated: "Cut short",
    stopped: "Stopped",
    failed: "Failed",
    interrupted: "Interrupted",
  };

  function fillFigures(root) {
    root.querySelectorAll("figure[data-image]").forEach(function (figure) {
      var source = document.getElementById(figure.getAttribute("data-image"));
      if (source && source.content) figure.appendChild(source.content.cloneNode(true));
    });
  }

  function formatDates(root) {
    root.querySelectorAll("time.dateline").forEach(function (time) {
      var date = new Date(time.getAttribute("datetime"));
      if (isNaN(date.getTime())) return;
      time.textContent = date.toLocaleString(undefined, {
        weekday: "short",
        year: "numeric",
        month: "short",
        day: "numeric",
        hour: "numeric",
        minute: "2-digit",
      });
    });
  }

  function turn(key) {
    var t = messages.get(key);
    var section = document.createElement("section");
    section.className = "turn";
    section.id = "m-" + key;
    section.setAttribute("data-key", String(key));
    var strip = branchStrip(parentOf(t), key);
    var content = document.importNode(t.content, true);
    var article = content.querySelector("article");
    var status = t.getAttribute("data-status");
    // A reply with siblings is named by its pressed tab; its head then only shows a status.
    if (article && article.classList.contains("assistant") && (!strip || status)) {
      var head = document.createElement("div");
      head.className = "reply-head";
      if (!strip) {
        var mark = markOf(t);
        if (mark) head.appendChild(mark);
        var model = document.createElement("span");
        model.className = "model";
        model.textContent = t.getAttribute("data-model") || "";
        head.appendChild(model);
      }
      if (status) {
        var badge = document.createElement("span");
        badge.className = "status status-" + status;
        badge.textContent = statusTexts[status] || status;
        head.appendChild(badge);
      }
      article.insertBefore(head, article.firstChild);
    }
    fillFigures(content);
    formatDates(content);
    // A prompt's branches are shown above it, a reply's inside its head.
    if (strip && article && article.classList.contains("assistant")) {
      article.insertBefore(strip, article.firstChild);
    } else if (strip) {
      section.appendChild(strip);
    }
    section.appendChild(content);
    return section;
  }

  // Rebuilds the path, keeping `anchorKey` (when given) where it stood on the screen.
  function render(anchorKey) {
    var anchor = anchorKey ? document.getElementById("m-" + anchorKey) : null;
    var before = anchor ? anchor.getBoundingClientRect().top : 0;
    var path = visiblePath();
    var fragment = document.createDocumentFragment();
    path.forEach(function (key) {
      fragment.appendChild(turn(key));
    });
    pathElement.replaceChildren(fragment);
    if (anchorKey) {
      var moved = document.getElementById("m-" + anchorKey);
      if (moved) window.scrollBy(0, moved.getBoundingClientRect().top - before);
    }
    fillInspector(path);
  }

  // ---- Copy buttons ---------------------------------------------------------------------------

  pathElement.addEventListener("click", function (event) {
    var copy = event.target.closest("button.copy");
    if (!copy) return;
    var code = copy.closest(".fence").querySelector("pre code");
    var text = code ? code.textContent : "";
    var done = function () {
      copy.textContent = "Copied";
      copy.classList.add("done");
      setTimeout(function () {
        copy.textContent = "Copy";
        copy.classList.remove("done");
      }, 1500);
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(done, function () {
        fallbackCopy(text) && done();
      });
    } else if (fallbackCopy(text)) {
      done();
    }
  });

  // For pages opened from a file, where the clipboard interface may be refused.
  function fallbackCopy(text) {
    var area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    var ok = false;
    try {
      ok = document.execCommand("copy");
    } catch (e) {
      ok = false;
    }
    area.remove();
    return ok;
  }

  // ---- Inspector ------------------------------------------------------------------------------

  // The words of an element, with a space where one block or lead-in ends and the next begins.
  function words(element) {
    var parts = [];
    element.childNodes.forEach(function (node) {
      if (node.nodeType === Node.TEXT_NODE) {
        parts.push(node.textContent);
      } else if (node.nodeType === Node.ELEMENT_NODE && !node.matches("sup, .marker, .code-bar")) {
        var block = /^(P|H\d|DIV|PRE|LI|OL|UL|BLOCKQUOTE|TABLE|TR|TD|TH)$/.test(node.tagName);
        var lead = node.classList.contains("lead");
        parts.push((block ? " " : "") + words(node) + (block || lead ? " " : ""));
      }
    });
    return parts.join("");
  }

  function excerpt(t) {
    var prose = t.content.querySelector(".prose");
    var text = prose ? words(prose).replace(/\s+/g, " ").trim() : "";
    if (!text) {
      var attachment = t.content.querySelector(".attachment");
      text = attachment ? attachment.textContent : t.content.querySelector("figure") ? "Image" : "";
    }
    return text.length > 90 ? text.slice(0, 89) + "…" : text;
  }

  function fillInspector(path) {
    if (!inspector) return;
    var list = document.createElement("ol");
    list.className = "outline";
    path.forEach(function (key) {
      var t = messages.get(key);
      var article = t.content.querySelector("article");
      var role = article ? article.className : "user";
      var item = document.createElement("li");
      item.className = "outline-" + role;
      var link = document.createElement("a");
      link.href = "#m-" + key;
      var who = document.createElement("span");
      who.className = "who";
      var mark = markOf(t);
      if (mark) who.appendChild(mark);
      who.appendChild(
        document.createTextNode(
          role === "assistant" ? t.getAttribute("data-model") || "" : role === "system" ? "System" : "You"
        )
      );
      var siblings = (children.get(parentOf(t)) || []).length;
      if (siblings > 1) {
        var count = document.createElement("span");
        count.className = "count";
        count.textContent = siblings + " branches";
        who.appendChild(count);
      }
      var words = document.createElement("span");
      words.className = "words";
      words.textContent = excerpt(t);
      link.appendChild(who);
      link.appendChild(words);
      link.addEventListener("click", function (event) {
        event.preventDefault();
        var target = document.getElementById("m-" + key);
        if (target) target.scrollIntoView({ block: "start", behavior: "smooth" });
      });
      item.appendChild(link);
      list.appendChild(item);
    });
    var heading = document.createElement("h2");
    heading.textContent = "Conversation";
    var summary = document.createElement("p");
    summary.className = "summary";
    var total = messages.size;
    summary.textContent =
      path.length + (path.length === 1 ? " message shown" : " messages shown") + " of " + total;
    inspector.replaceChildren(heading, summary, list);
  }

  function showInspector(shown) {
    if (!inspector) return;
    inspector.hidden = !shown;
    document.body.classList.toggle("inspecting", shown);
    if (toggle) toggle.setAttribute("aria-expanded", shown ? "true" : "false");
  }

  if (toggle) {
    toggle.addEventListener("click", function () {
      showInspector(inspector.hidden);
    });
  }

  // ---- Start ----------------------------------------------------------------------------------

  var focus = number(document.body.getAttribute("data-focus"));
  if (messages.has(focus)) reveal(focus);
  render(0);
  showInspector(document.body.getAttribute("data-inspector") === "true");
  var target = document.getElementById("m-" + focus);
  if (target && focus !== visiblePath()[0]) {
    target.scrollIntoView({ block: "start" });
  }
})();
