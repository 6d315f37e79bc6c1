side=client port=15252 cmd=iperf3 -c 127.0.0.1 -p 15252 -i 1 --forceflush -u -b 2M -l 1272 -t 3
exit=0
