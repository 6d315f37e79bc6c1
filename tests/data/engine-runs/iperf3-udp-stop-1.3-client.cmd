side=client port=15855 cmd=iperf3 -c 127.0.0.1 -p 15855 -i 1 --forceflush -u -b 1M -l 1272 -t 5
exit=1
