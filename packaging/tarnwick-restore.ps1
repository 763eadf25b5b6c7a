# tarnwick-restore.ps1: the archived lines of one log over a range of days,
# joined in calendar order, and on request put back in front of the log.
#
#   powershell -ExecutionPolicy Bypass -File C:\mystic\tarnwick-restore.ps1 -Bbs C:\mystic -Log node1 -From 2023-12-30 -To 2024-01-02
#
# writes the lines of node1.log from 30 December 2023 to 2 January 2024 to
# C:\mystic\node1-restored.log (-Log node1.log does the same); an existing
# one is kept unless -Force is given. With -PutBack it then puts them in
# front of logs\node1.log: do that while the board is stopped, or at least
# does not hold that log open. -NoYear reads server log archives that were
# written without a year from mutil.log (logs\<month>\<day>\).
param(
  [Parameter(Mandatory = $true)] [string] $Bbs,
  [Parameter(Mandatory = $true)] [string] $Log,
  [Parameter(Mandatory = $true)] [datetime] $From,
  [Parameter(Mandatory = $true)] [datetime] $To,
  [switch] $NoYear,
  [switch] $PutBack,
  [switch] $Force
)
$ErrorActionPreference = 'Stop'
# The log by its name with or without .log: node1 and node1.log alike.
$Log = $Log -replace '\.log$', ''
$base = (Resolve-Path -LiteralPath $Bbs).Path
$logs = Join-Path $base 'logs'
$dayFolder = if ($NoYear) { 'MMM\\dd' } else { 'yyyy\\MMM\\dd' }
$english = [Globalization.CultureInfo]::InvariantCulture
# Every byte stands for itself: the lines go back exactly as they were.
$bytes = [Text.Encoding]::GetEncoding(28591)

# Day by day, so that Dec 2023 comes before Jan 2024 however the folder
# names sort; a day without a file is passed over.
$joined = New-Object Text.StringBuilder
for ($day = $From.Date; $day -le $To.Date; $day = $day.AddDays(1)) {
  $file = Join-Path $logs ($day.ToString($dayFolder, $english) + "\$Log.log")
  if (Test-Path -LiteralPath $file -PathType Leaf) {
    $archive = [IO.File]::ReadAllBytes($file)
    # Each archive file begins with its 162-byte header.
    if ($archive.Length -gt 162) { [void]$joined.Append($bytes.GetString($archive, 162, $archive.Length - 162)) }
  }
}
$old = $joined.ToString()
if ($old -eq '') { Write-Output "No archived lines of $Log.log from $($From.ToString('d')) to $($To.ToString('d'))"; exit 1 }
$restored = Join-Path $base "$Log-restored.log"
# Made only where no file stands, in one step: lines restored earlier and
# perhaps edited since are never written over unasked.
$mode = if ($Force) { 'Create' } else { 'CreateNew' }
try { $out = [IO.File]::Open($restored, $mode, 'Write', 'None') }
catch [IO.IOException] {
  if (-not (Test-Path -LiteralPath $restored)) { throw }
  Write-Output "$restored exists already: move it away, or add -Force to write over it"
  exit 1
}
try { $joinedBytes = $bytes.GetBytes($old); $out.Write($joinedBytes, 0, $joinedBytes.Length) } finally { $out.Close() }
Write-Output "Archived lines joined in $restored"
if (-not $PutBack) { exit 0 }

# The lock a tarnwick run takes on logs: the file logs\.tarnwick-lock held
# open sharing nothing. It is made as the program makes it, only its
# owner let in (a lock file others may open is one the program will not
# wait for). No run starts while it is held.
$lockPath = Join-Path $logs '.tarnwick-lock'
if (-not (Test-Path -LiteralPath $lockPath)) {
  try { [IO.File]::Open($lockPath, 'CreateNew', 'Read', 'None').Close() } catch [IO.IOException] { }
}
$me = [Security.Principal.WindowsIdentity]::GetCurrent().User
$only = New-Object Security.AccessControl.FileSecurity
$only.SetAccessRuleProtection($true, $false)
$only.AddAccessRule((New-Object Security.AccessControl.FileSystemAccessRule($me, 'FullControl', 'Allow')))
Set-Acl -LiteralPath $lockPath -AclObject $only
$said = $false
while ($true) {
  try { $lock = [IO.File]::Open($lockPath, 'Open', 'Read', 'None'); break }
  catch [IO.IOException] {
    # Only a sharing violation (0x80070020) is a run holding it.
    if ($_.Exception.HResult -ne -2147024864) { throw }
    if (-not $said) { Write-Output 'Waiting for the tarnwick run in this directory to finish'; $said = $true }
    Start-Sleep -Milliseconds 500
  }
}
try {
  # Opened for this script alone: the open fails while the board holds the
  # log, and the board cannot open it until the script is done.
  $main = [IO.File]::Open((Join-Path $logs "$Log.log"), 'Open', 'ReadWrite', 'None')
  try {
    $now = $bytes.GetString((New-Object IO.BinaryReader($main)).ReadBytes([int]$main.Length))
    # The first line of a main log is also the last line of its day's
    # archive file: it stands once.
    $lines = $old -split "`r`n"
    $cut = $now.IndexOf("`r`n")
    if ($cut -ge 0 -and $lines.Count -ge 2 -and $now.Substring(0, $cut) -ceq $lines[-2]) { $now = $now.Substring($cut + 2) }
    $whole = $bytes.GetBytes($old + $now)
    # A whole copy first: should the write below be cut short, the lines
    # stand in it. One that an earlier put-back left may be the only whole
    # copy, so it is never written over.
    $spare = Join-Path $base "$Log-putback.log"
    if (Test-Path -LiteralPath $spare) {
      Write-Output "$spare, left by an earlier put-back, may hold the only whole copy of the log: compare it with logs\$Log.log, then move it away"
      exit 1
    }
    $copy = [IO.File]::Open($spare, 'CreateNew', 'Write', 'None')
    try { $copy.Write($whole, 0, $whole.Length); $copy.Flush($true) } finally { $copy.Close() }
    $main.SetLength(0)
    $main.Write($whole, 0, $whole.Length)
    $main.Flush($true)
  } finally { $main.Close() }
  Remove-Item -LiteralPath $spare
  Write-Output "Put back in front of logs\$Log.log"
} finally { $lock.Close() }
