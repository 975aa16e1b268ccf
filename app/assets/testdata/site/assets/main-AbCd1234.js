import "./copy-Zy98Xw76.js"; console.log("main");
