/*
 * Supplies the browser code and styles that theme a report page and draw its charts, as constants
 * with nothing computed in C++. The theme script sets data-theme on the root, the style sheet
 * picks its palette by that attribute, and the chart script reads the colours back as CSS
 * variables, so these names must agree across the three. The chart script needs rawRows, specs,
 * offered, nativeInterval and measuredDuration declared before it. setupResolution starts the
 * first drawing if the reportChartResolution select exists: setChartResolution averages rows into
 * time bins, then draw runs for each spec, and again after theme, resolution or size changes.
 */
#include "report/report_assets.hpp"

namespace skymeter::report {

// The storage key appears literally in both scripts, since they run before anything else could
// hand it to them.
const std::string_view THEME_SCRIPT =
    "<script>try{const m=localStorage.getItem(\"orbitline-iperf-theme\")||\"system\";"
    "const t=m===\"system\"?(window.matchMedia(\"(prefers-color-scheme:dark)\").matches?\"dark\":\"light\"):m;"
    "const r=document.documentElement;r.setAttribute(\"data-mode\",m);r.setAttribute(\"data-theme\",t);}"
    "catch(e){}</script>";

// Colours are variables on the root, and the dark rule wins by its more specific selector; without
// a data-theme attribute the light palette applies. The print block repeats both selectors, since
// a plain :root would lose to the dark one, so a dark page prints with light variables. Its values
// copy the first rule's and must change with them. The canvas rule fixes the displayed height that
// the chart script measures before it sizes the bitmap. In an error block each dd is sent to
// column 2, so that a second message stays beside the label column and does not fall under it.
const std::string_view STYLE_SHEET =
    "<style>"
    ":root{--bg:#f3f6fa;--surface:#fff;--surface2:#f7f9fc;--text:#152033;--muted:#60708a;--line:#dce3ed;"
    "--primary:#1769aa;--danger:#d04b4b;--good:#21875a}"
    ":root[data-theme=\"dark\"]{color-scheme:dark;--bg:#080d16;--surface:#111a28;--surface2:#172235;--text:#e7eef8;"
    "--muted:#9fb0c5;--line:#2a3a50;--primary:#4ea1e8;--danger:#f06464;--good:#48c78e}"
    "body{font-family:Inter,\"Segoe UI\",Arial,sans-serif;margin:0;background:var(--bg);color:var(--text)}"
    "main{max-width:1200px;margin:0 auto;padding:28px}"
    ".report-heading{display:flex;justify-content:space-between;align-items:flex-start;gap:18px}"
    ".report-controls{display:flex;flex-wrap:wrap;justify-content:flex-end;gap:10px}"
    ".theme-picker{color:var(--muted);font-size:12px}"
    ".theme-picker select{margin-left:6px;background:var(--surface2);color:var(--text);border:1px solid var(--line);"
    "border-radius:7px;padding:6px}"
    "h1{margin:0 0 4px}"
    ".muted{color:var(--muted)}"
    ".grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(170px,1fr));gap:12px;margin:20px 0}"
    ".kpi{background:var(--surface);border:1px solid var(--line);border-radius:12px;padding:14px}"
    ".kpi span{display:block;color:var(--muted);font-size:12px;text-transform:uppercase}"
    ".kpi strong{font-size:22px}"
    ".context-narrative{font-size:16px;line-height:1.65;margin:8px 0 16px;max-width:980px}"
    ".context-facts{display:grid;grid-template-columns:repeat(auto-fit,minmax(260px,1fr));column-gap:24px;row-gap:0;"
    "margin:0 0 20px;padding:12px 0;border-top:1px solid var(--line);border-bottom:1px solid var(--line)}"
    ".context-fact{display:grid;grid-template-columns:82px 1fr;gap:10px;padding:7px 0}"
    ".context-fact dt{color:var(--muted);font-size:11px;text-transform:uppercase;letter-spacing:.04em;font-weight:700}"
    ".context-fact dd{margin:0;font-size:14px;overflow-wrap:anywhere}"
    ".card,.chart-card{background:var(--surface);border:1px solid var(--line);border-radius:12px;padding:18px;"
    "margin:16px 0;overflow:auto}"
    ".charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(430px,1fr));gap:14px}"
    ".charts .chart-card{margin:0}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border-bottom:1px solid var(--line);padding:8px;text-align:left;vertical-align:top}"
    "th{width:260px}"
    "canvas{width:100%;height:280px}"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#07111f;color:#cfe1f6;padding:14px;border-radius:10px}"
    ".context-errors{grid-column:1/-1}"
    ".context-errors dd{grid-column:2;font-family:ui-monospace,Consolas,monospace}"
    "@media print{:root,:root[data-theme=\"dark\"]{color-scheme:light;--bg:#f3f6fa;--surface:#fff;--surface2:#f7f9fc;"
    "--text:#152033;--muted:#60708a;--line:#dce3ed;--primary:#1769aa;--danger:#d04b4b;--good:#21875a}"
    ".report-controls{display:none}.card,.chart-card,.kpi{box-shadow:none}}"
    "</style>";

// A bidirectional run's page adds the constant `directions`: each direction's label, offered rate
// and number of rows, whose rows follow one another in `rawRows`; a run whose one series is what
// its sender sent adds `seriesName`, that series' name. The script draws from `sets`, one
// per direction of such a run and one for the whole of any other run. Each chart is drawn at its
// canvas's displayed size times the device pixel ratio, and again whenever that size changes, so
// that its text is never squeezed; its left margin and legend make room for their widest texts, and
// the value axis's numbers carry as many decimals as it takes to read as the heights they mark.
const std::string_view CHART_SCRIPT = R"js( let chartResolution=1;let rows=rawRows;let peak=0;let sorted=[];
const THEME_KEY="orbitline-iperf-theme";
const AVERAGED_FIELDS=["bandwidth_mbps","rtt_ms","latency_mean_ms","loss_percent","jitter_ms","pps","rps"];
const directionList=typeof directions==="undefined"?[]:directions;
const singleName=typeof seriesName==="undefined"?"Received":seriesName;
function isNum(v){return typeof v==="number"&&isFinite(v);}
function chartSets(build){if(!directionList.length)return[build(null,offered,rawRows)];
let first=0;return directionList.map(d=>{const part=rawRows.slice(first,first+d[2]);first+=d[2];return build(d[0],isNum(d[1])?d[1]:NaN,part);});}
let sets=chartSets((name,rate,input)=>({name:name,offered:rate,rows:input,peak:0,sorted:[]}));
function allowedRes(){if(nativeInterval<=0.25+0.000001)return[0.25,0.5,1];if(nativeInterval<=0.5+0.000001)return[0.5,1];return[1];}
function aggregateRows(input,resolution){
if(resolution<=nativeInterval+0.000001)return input;
const bins=new Map();
for(const row of input){const end=row.interval_end_s;if(!isNum(end))continue;
const key=Math.ceil(end/resolution-1e-9)*resolution;let bin=bins.get(key);if(!bin){bin=[];bins.set(key,bin);}bin.push(row);}
return[...bins.keys()].sort((a,b)=>a-b).map(key=>{const bin=bins.get(key);const out=Object.assign({},bin[bin.length-1]);
out.interval_end_s=key;out.interval_start_s=Math.max(0,key-resolution);
for(const field of AVERAGED_FIELDS){const values=bin.map(r=>r[field]).filter(isNum);if(values.length)out[field]=values.reduce((a,b)=>a+b,0)/values.length;}
return out;});}
function chartSet(name,rate,input){const out=aggregateRows(input,chartResolution);
let top=0;for(const row of out){const b=isNum(row.bandwidth_mbps)?row.bandwidth_mbps:0;if(b>top)top=b;}
return{name:name,offered:rate,rows:out,peak:top,sorted:out.map(row=>row.bandwidth_mbps).filter(isNum).sort((a,b)=>a-b)};}
function setChartResolution(value){let r=Number(value);if(!r||isNaN(r))r=1;chartResolution=r;sets=chartSets(chartSet);
rows=sets.length===1?sets[0].rows:[].concat(...sets.map(s=>s.rows));
peak=0;for(const s of sets)if(s.peak>peak)peak=s.peak;
sorted=sets.length===1?sets[0].sorted:rows.map(row=>row.bandwidth_mbps).filter(isNum).sort((a,b)=>a-b);
const select=document.getElementById("reportChartResolution");if(select)select.value=String(r);
specs.forEach(draw);}
function setupResolution(){const select=document.getElementById("reportChartResolution");if(!select)return;
const choices=allowedRes();select.innerHTML="";
for(const r of choices){const option=document.createElement("option");option.value=String(r);
option.textContent=(r<1?r.toFixed(2):r.toFixed(1))+" s"+(Math.abs(r-nativeInterval)<0.000000001?" (native)":"");select.appendChild(option);}
if(choices.length===1)select.disabled=true;else select.addEventListener("change",()=>setChartResolution(select.value));
setChartResolution(1);}
function prefersDark(){return !!(window.matchMedia&&window.matchMedia("(prefers-color-scheme:dark)").matches);}
function setTheme(mode){if(mode!=="system"&&mode!=="light"&&mode!=="dark")mode="system";
const root=document.documentElement;root.setAttribute("data-mode",mode);
root.setAttribute("data-theme",mode==="system"?(prefersDark()?"dark":"light"):mode);
const select=document.getElementById("reportTheme");if(select)select.value=mode;
try{localStorage.setItem(THEME_KEY,mode);}catch(e){}
specs.forEach(draw);}
function value(row,key,index,set){const s=set||{offered:offered,peak:peak,sorted:sorted};
if(key==="__offered")return isNum(s.offered)?s.offered:null;
if(key==="__availability"){const bw=isNum(row.bandwidth_mbps)?row.bandwidth_mbps:0;const threshold=0.1*(isNum(s.offered)&&s.offered>0?s.offered:s.peak);
return(threshold>0?bw>=threshold:bw>0)?1:0;}
if(key==="__distribution")return index<s.sorted.length?s.sorted[index]:null;
for(const field of key.split("|")){const v=row[field];if(isNum(v))return v;}
return null;}
function chartSeries(key,title){
if(!directionList.length){const s=sets[0];
return key.indexOf("__offered")>=0?[{key:"bandwidth_mbps",name:singleName,set:s},{key:"__offered",name:isNum(offered)?"Offered":"Offered: Unavailable",set:s}]:[{key:key,name:title,set:s}];}
if(key.indexOf("__offered")>=0){const rated=sets.find(s=>isNum(s.offered));
return sets.map(s=>({key:"bandwidth_mbps",name:s.name,set:s})).concat([{key:"__offered",name:rated?"Offered per direction":"Offered: Unavailable",set:rated||sets[0]}]);}
return sets.filter(s=>key.indexOf("__")===0||s.rows.some((row,i)=>value(row,key,i,s)!==null)).map(s=>({key:key,name:s.name,set:s}));}
function nice(v){v=Math.max(isNum(v)?v:0,0.000000001);const p=Math.pow(10,Math.floor(Math.log10(v)));const f=v/p;
return p*(f<=1?1:f<=2?2:f<=5?5:10);}
function elapsed(v){v=Number(v);if(!isFinite(v)||v<0)v=0;
if(v<10){const t=v.toFixed(1);if(Number(t)<10)return t+"s";}
const s=Math.floor(v+0.5);
if(s>=3600)return Math.floor(s/3600)+"h "+Math.floor(s%3600/60)+"m";
if(s>=60)return Math.floor(s/60)+"m "+(s%60)+"s";
return s+"s";}
function canvasBox(canvas){const rect=canvas.getBoundingClientRect();
return{width:rect.width||1080,height:rect.height||280,ratio:window.devicePixelRatio||1};}
function boxKey(box){return box.width+"x"+box.height+"@"+box.ratio;}
const drawnBoxes=new Map();
function tickLabels(axisTop){const values=[4,3,2,1,0].map(k=>axisTop*k/4);const tolerance=axisTop*1e-9;
const exact=(text,v)=>Math.abs(Number(text)-v)<=tolerance;
for(let digits=axisTop<10?2:1;digits<=6;digits++){const labels=values.map(v=>v.toFixed(digits));if(labels.every((t,i)=>exact(t,values[i])))return labels;}
return values.map(v=>{if(v===0)return"0";for(let digits=0;digits<6;digits++){const t=v.toExponential(digits);if(exact(t,v))return t;}return v.toExponential(6);});}
function legendPlaces(widths,left,limit){let places=widths.map((w,j)=>({x:left+190*j,row:0}));
if(places.every((p,j)=>p.x+widths[j]<=limit))return places;
let x=left,row=0;places=widths.map(w=>{if(x>left&&x+w>limit){x=left;row++;}const p={x:x,row:row};x+=w+24;return p;});
return places;}
function draw(chart){const id=chart[0],title=chart[1],key=chart[2],unit=chart[3];
const canvas=document.getElementById("chart-"+id);if(!canvas||!canvas.getContext)return;
const box=canvasBox(canvas),pixelWidth=Math.max(1,Math.round(box.width*box.ratio)),pixelHeight=Math.max(1,Math.round(box.height*box.ratio));
if(canvas.width!==pixelWidth)canvas.width=pixelWidth;if(canvas.height!==pixelHeight)canvas.height=pixelHeight;
const ctx=canvas.getContext("2d");if(!ctx)return;drawnBoxes.set(canvas.id,boxKey(box));
ctx.setTransform(1,0,0,1,0,0);ctx.clearRect(0,0,pixelWidth,pixelHeight);ctx.setTransform(pixelWidth/box.width,0,0,pixelHeight/box.height,0,0);
const W=box.width,H=box.height,bottom=58;
const style=getComputedStyle(document.documentElement);const color=(name,fallback)=>style.getPropertyValue(name).trim()||fallback;
const gridColor=color("--line","#dce3ed"),textColor=color("--muted","#60708a");
const seriesColors=[color("--primary","#1769aa"),color("--danger","#d04b4b"),color("--good","#21875a")];
ctx.font='14px "Segoe UI", sans-serif';
const isDistribution=id==="distribution",isAvailability=id==="outage";
const series=chartSeries(key,title);
let axisTop=1;
if(!isAvailability){let largest=0;for(const s of series)s.set.rows.forEach((row,i)=>{const v=value(row,s.key,i,s.set);if(v!==null&&v>largest)largest=v;});axisTop=nice(largest);}
const position=(row,i)=>{const end=row.interval_end_s;return isNum(end)&&end!==0?end:i+1;};
let axisEnd=100;
if(!isDistribution){axisEnd=Math.max(measuredDuration,1);for(const s of sets)s.rows.forEach((row,i)=>{axisEnd=Math.max(axisEnd,position(row,i));});}
const valueLabels=isAvailability?["Usable","","","","Unavailable"]:tickLabels(axisTop);
const timeLabels=[0,1,2,3,4].map(k=>isDistribution?Math.round(100*k/4)+"%":elapsed(axisEnd*k/4));
const axisTitle=isAvailability?"Availability state":title+" ("+unit+")";
ctx.textBaseline="middle";const titleDescent=ctx.measureText(axisTitle).actualBoundingBoxDescent;
let widest=0;for(const label of valueLabels)if(label)widest=Math.max(widest,ctx.measureText(label).width);
const left=Math.max(76,Math.ceil(17+(isNum(titleDescent)?titleDescent:7)+8+widest+9));
const right=Math.max(24,Math.ceil(ctx.measureText(timeLabels[4]).width/2+2));
const legendWidths=series.map(s=>31+ctx.measureText(s.name).width);
const legend=legendPlaces(legendWidths,left,W-right);
const top=52+18*legend.reduce((rowsAbove,p)=>Math.max(rowsAbove,p.row),0),plotW=W-left-right,plotH=H-top-bottom;
ctx.lineWidth=1;ctx.textAlign="right";ctx.textBaseline="alphabetic";
for(let k=0;k<=4;k++){const y=top+plotH*k/4;ctx.strokeStyle=gridColor;ctx.beginPath();ctx.moveTo(left,y);ctx.lineTo(W-right,y);ctx.stroke();
if(valueLabels[k]){ctx.fillStyle=textColor;ctx.fillText(valueLabels[k],left-9,y+5);}}
ctx.textAlign="center";
for(let k=0;k<=4;k++){const x=left+plotW*k/4;ctx.strokeStyle=gridColor;ctx.beginPath();ctx.moveTo(x,top+plotH);ctx.lineTo(x,top+plotH+6);ctx.stroke();
ctx.fillStyle=textColor;ctx.fillText(timeLabels[k],x,top+plotH+22);}
series.forEach((s,j)=>{const seriesColor=seriesColors[j%seriesColors.length];ctx.strokeStyle=seriesColor;ctx.lineWidth=3;ctx.beginPath();let started=false;
const seriesRows=s.set.rows;seriesRows.forEach((row,i)=>{const v=value(row,s.key,i,s.set);if(v===null)return;
const place=isDistribution?(seriesRows.length>1?i/(seriesRows.length-1)*100:100):position(row,i);
const x=left+plotW*place/axisEnd,y=top+plotH-plotH*v/axisTop;if(started)ctx.lineTo(x,y);else{ctx.moveTo(x,y);started=true;}});
ctx.stroke();const barX=legend[j].x,barY=17+18*legend[j].row;ctx.fillStyle=seriesColor;ctx.fillRect(barX,barY,22,4);
ctx.fillStyle=textColor;ctx.textAlign="left";ctx.textBaseline="middle";ctx.fillText(s.name,barX+31,barY+2);ctx.textBaseline="alphabetic";});
ctx.fillStyle=textColor;ctx.textAlign="center";
ctx.fillText(isDistribution?"Percentile of measured intervals":"Elapsed time \u00b7 duration "+elapsed(axisEnd),left+plotW/2,H-10);
ctx.save();ctx.translate(17,top+plotH/2);ctx.rotate(-Math.PI/2);ctx.textBaseline="middle";
ctx.fillText(axisTitle,0,0);ctx.restore();}
function redrawResized(){for(const entry of specs){const canvas=document.getElementById("chart-"+entry[0]);
if(canvas&&drawnBoxes.has(canvas.id)&&drawnBoxes.get(canvas.id)!==boxKey(canvasBox(canvas)))draw(entry);}}
const themeSelect=document.getElementById("reportTheme");
if(themeSelect)themeSelect.addEventListener("change",()=>setTheme(themeSelect.value));
if(window.matchMedia){const query=window.matchMedia("(prefers-color-scheme:dark)");
const follow=()=>{if(themeSelect&&themeSelect.value==="system")setTheme("system");};
if(query.addEventListener)query.addEventListener("change",follow);else if(query.addListener)query.addListener(follow);}
if(themeSelect){themeSelect.value=document.documentElement.getAttribute("data-mode")||"system";if(!themeSelect.value)themeSelect.value="system";}
setupResolution();
if(window.ResizeObserver){const observer=new ResizeObserver(redrawResized);
for(const entry of specs){const canvas=document.getElementById("chart-"+entry[0]);if(canvas)observer.observe(canvas);}}
window.addEventListener("resize",redrawResized);
)js";

}  // namespace skymeter::report
