# tarnwick-restore.ps1: the archived lines of one log over a range of days,
# joined in calendar order, and on request put back in front of the log.
#
#   powershell -ExecutionPolicy Bypass -File C:\mystic\tarnwick-restore.ps1 -Bbs C:\mystic -Log node1 -From 2023-12-30 -To 2024-01-02
#
# writes the lines of node1.log from 30 December 2023 to 2 January 2024 to
# C:\mystic\node1-restored.log. With -PutBack it then puts them in front of
# logs\node1.log: do that while the board is stopped, or at least does not
# hold that log open. -NoYear reads server log archives that were written
# without a year from mutil.log (logs\<month>\<day>\).
param(
  [Parameter(Mandatory = $true)] [string] $Bbs,
  [Parameter(Mandatory = $true)] [string] $Log,
  [Parameter(Mandatory = $true)] [datetime] $From,
  [Parameter(Mandatory = $true)] [datetime] $To,
  [switch] $NoYear,
  [switch] $PutBack
)
$ErrorActionPreference = 'Stop'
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
[IO.File]::WriteAllBytes($restored, $bytes.GetBytes($old))
Write-Output "Archived lines joined in $restored"
if (-not $PutBack) { exit 0 }

# The lock a tarnwick run takes on logs: no run starts while it is held.
$lock = New-Object Threading.Mutex($false, 'Global\tarnwick ' + $logs.ToUpperInvariant().Replace('\', '/'))
try { [void]$lock.WaitOne() } catch [Threading.AbandonedMutexException] { }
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
    # stand in it.
    $spare = Join-Path $base "$Log-putback.log"
    [IO.File]::WriteAllBytes($spare, $whole)
    $main.SetLength(0)
    $main.Write($whole, 0, $whole.Length)
    $main.Flush($true)
  } finally { $main.Close() }
  Remove-Item -LiteralPath $spare
  Write-Output "Put back in front of logs\$Log.log"
} finally { $lock.ReleaseMutex() }
